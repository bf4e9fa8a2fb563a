// Instruction lines of the assembler language read into the operand state
// that the compiler receives at each line end, and the messages of lines
// that cannot be read.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include "asm_language_fixture.h"
#include "asm_state.h"

namespace {

using zav_test::AsmLanguage;
using zav_test::AsmStatement;
using zav_test::AsmBadText;
using zav_test::BadText;
using zav_test::FirstError;

TEST(AsmStatement, RegisterToRegister) {
  AsmLanguage x(0);
  AsmStatement st = x.One("mov eax, ebx");
  // The mnemonic arrives in upper case whatever the source used, so tests on recorded statements
  // compare with upper-case names.
  EXPECT_EQ(st.mnemonic, "MOV");
  EXPECT_EQ(st.numOper, 2);
  EXPECT_EQ(st.opA, zav::KindReg);
  EXPECT_EQ(st.regA, 0);
  EXPECT_EQ(st.regSzA, 32);
  EXPECT_EQ(st.opB, zav::KindReg);
  EXPECT_EQ(st.regB, 3);
  EXPECT_EQ(st.regSzB, 32);
  EXPECT_EQ(st.curSize, 32);
  EXPECT_EQ(st.prevSize, 32);
}

TEST(AsmStatement, ExtendedRegistersKeepTheirCodes) {
  AsmLanguage x(0);
  AsmStatement st = x.One("mov r9, rax");
  // Codes 20 to 27 stand for r8 to r15, so r9 is 20 + (9 - 8) = 21. The width is not part of the
  // code and is checked through regSzA.
  EXPECT_EQ(st.regA, 21);
  EXPECT_EQ(st.regSzA, 64);
  EXPECT_EQ(st.regB, 0);
}

TEST(AsmStatement, BaseIndexScaleAndDisplacement) {
  AsmLanguage x(0);
  AsmStatement st = x.One("mov eax, [ebx+ecx*4+8]");
  EXPECT_EQ(st.opA, zav::KindReg);
  EXPECT_EQ(st.opB, zav::KindRegMem);
  EXPECT_EQ(st.base, 3);
  EXPECT_EQ(st.index, 1);
  EXPECT_EQ(st.scale, 4);
  // The displacement of a second operand travels in valB with bImm set, the same two fields that
  // an immediate uses. Only opB tells the two cases apart.
  EXPECT_EQ(st.bImm, 1);
  EXPECT_EQ(st.valB, 8);
  EXPECT_EQ(st.numOper, 2);
  EXPECT_EQ(st.curSize, 32);
}

// A displacement subtracted after a scaled index ends the index as an
// added one does: the same operand with the negated value.
TEST(AsmStatement, ADisplacementSubtractedAfterAScaledIndex) {
  AsmLanguage x(0);
  for (const char* text : {"mov eax, [ebx+ecx*4-8]", "mov rax, qword ptr [rbx+rcx*4-8]"}) {
    // Both texts must give the same codes: ebx and rbx are both 3, ecx and rcx both 1. The second
    // text adds a size word, which must not count as an operand.
    AsmStatement st = x.One(text);
    EXPECT_EQ(st.opB, zav::KindRegMem) << text;
    EXPECT_EQ(st.base, 3) << text;
    EXPECT_EQ(st.index, 1) << text;
    EXPECT_EQ(st.scale, 4) << text;
    EXPECT_EQ(st.valB, -8) << text;
    EXPECT_EQ(st.numOper, 2) << text;
  }
}

TEST(AsmStatement, AScaledRegisterFirstBecomesTheIndex) {
  AsmLanguage x(0);
  AsmStatement a = x.One("mov eax, [ebx+esi*4+8]");
  // The scaled register is read before the plain one, yet esi (6) must end as the index and ebx
  // (3) as the base, because the scale applies to the index alone.
  AsmStatement b = x.One("lea eax, [esi*4+ebx]");
  EXPECT_EQ(a.base, 3);
  EXPECT_EQ(a.index, 6);
  EXPECT_EQ(b.base, 3);
  EXPECT_EQ(b.index, 6);
  EXPECT_EQ(b.scale, 4);
}

TEST(AsmStatement, SixteenBitAddressesAndAMinusBetweenRegisters) {
  AsmLanguage x(0);
  AsmStatement a = x.One("mov ax, [bx+si]");
  EXPECT_EQ(a.curSize, 16);
  AsmStatement b = x.One("mov eax, [eax-ebx]");
  EXPECT_EQ(b.base, 0);
  EXPECT_EQ(b.index, 3);
}

TEST(AsmStatement, AnAddressWithoutRegistersTakesTheModeSize) {
  AsmLanguage x(0);
  // With neither a register nor a size word in the text, the mode decides the size. The address
  // belongs to the first operand, so it lands in valA.
  AsmStatement a = x.One("inc [4096]");
  EXPECT_EQ(a.curSize, 32);
  EXPECT_EQ(a.valA, 4096);
  // The mode change stays in the language object, so the same text scanned next gives 16 where it
  // gave 32 before.
  x.Scan(". use16");
  AsmStatement b = x.One("inc [4096]");
  EXPECT_EQ(b.curSize, 16);
}

TEST(AsmStatement, ImmediatesAndTheirLimits) {
  AsmLanguage x(0);
  // This is 2^32 - 1, the largest value accepted here; one more is reported as "Qword?" in the
  // table of bad lines. It stays positive in 64 bits, so it differs from the -1 below although
  // their low 32 bits agree.
  EXPECT_EQ(x.One("mov eax, 4294967295").valB, 4294967295);
  EXPECT_EQ(x.One("mov eax, -1").valB, -1);
  // Three operands share two value fields: the immediate of the third goes to valB, as ApplyAsm
  // also arranges it.
  AsmStatement three = x.One("imul eax, ebx, 5");
  EXPECT_EQ(three.numOper, 3);
  EXPECT_EQ(three.bImm, 1);
  EXPECT_EQ(three.valB, 5);
  // A lone immediate is the first operand, so its value is in valA, and the size word before it
  // sets curSize.
  AsmStatement push = x.One("push dword ptr 5");
  EXPECT_EQ(push.opA, zav::KindImm);
  EXPECT_EQ(push.valA, 5);
  EXPECT_EQ(push.curSize, 32);
}

TEST(AsmStatement, ExpressionsAreEvaluatedAtTheOperandsEnd) {
  AsmLanguage x(0);
  EXPECT_EQ(x.One("mov eax, (1+2)*3").valB, 9);
  EXPECT_EQ(x.One("mov eax, 1<<4").valB, 16);
  // Division drops the remainder: 7/2 gives 3. The ^ below is exclusive or, so 5^1 is 4.
  EXPECT_EQ(x.One("mov eax, 7/2").valB, 3);
  EXPECT_EQ(x.One("mov eax, 6|1").valB, 7);
  EXPECT_EQ(x.One("mov eax, 5^1").valB, 4);
  EXPECT_EQ(x.One("mov eax, 7%3").valB, 1);
  EXPECT_EQ(x.One("mov eax, 2*3+1").valB, 7);
  // The value follows the operand's position: the same kind of expression lands in valA here
  // because it is the only operand.
  AsmStatement first = x.One("push 2+3");
  EXPECT_EQ(first.numOper, 1);
  EXPECT_EQ(first.valA, 5);
}

TEST(AsmStatement, FpuStackRegisters) {
  AsmLanguage x(0);
  AsmStatement st = x.One("fld ST(7)");
  EXPECT_EQ(st.opA, zav::KindFpuReg);
  EXPECT_EQ(st.regA, 7);
  // A bare ST is counted as an operand but leaves opA at 0, unlike ST(7). ParseAsm reads a bare st
  // as KindFpuReg with register 0, so the two states differ for this text.
  AsmStatement bare = x.One("fld ST");
  EXPECT_EQ(bare.opA, 0);
  EXPECT_EQ(bare.numOper, 1);
}

TEST(AsmStatement, SegmentRegistersAndOverrides) {
  AsmLanguage x(0);
  AsmStatement push = x.One("push DS");
  EXPECT_EQ(push.opA, zav::KindSegReg);
  EXPECT_EQ(push.regA, 3);
  EXPECT_EQ(push.numOper, 1);
  AsmStatement mov = x.One("mov ES, ax");
  EXPECT_EQ(mov.opA, zav::KindSegReg);
  EXPECT_EQ(mov.regA, 0);
  EXPECT_EQ(mov.numOper, 2);
  // Emptying the recorder makes the count below cover this scan alone, whatever the earlier lines
  // left in it.
  x.recorder.statements.clear();
  x.Scan("mov ES:[bx], ax");
  ASSERT_EQ(x.recorder.statements.size(), 2u);
  // The override is emitted as a data byte of its own ahead of the instruction: 0x26 is the x86
  // prefix for ES. The MOV is therefore the second record.
  EXPECT_TRUE(x.recorder.statements[0].data);
  EXPECT_EQ(x.recorder.statements[0].bytes, std::vector<uint8_t>{0x26});
  EXPECT_EQ(x.recorder.statements[1].mnemonic, "MOV");
}

TEST(AsmStatement, FarPointersAndFarMemory) {
  AsmLanguage x(0);
  // One written operand counts as two: the selector 8 goes to valA and the offset 0x1000 to valB.
  // A selector has 16 bits, which is why 0x10000:0 is among the bad lines.
  AsmStatement st = x.One("jmp 8:0x1000");
  EXPECT_EQ(st.opA, zav::KindFarImm);
  EXPECT_EQ(st.valA, 8);
  EXPECT_EQ(st.valB, 0x1000);
  EXPECT_EQ(st.prevSize, 16);
  EXPECT_EQ(st.numOper, 2);
  AsmStatement far = x.One("jmp far ptr [ebx]");
  EXPECT_EQ(far.bFar, 1);
  EXPECT_EQ(far.ptrSz, 32);
}

TEST(AsmStatement, SizeWordsAndPrefixes) {
  AsmLanguage x(0);
  AsmStatement st = x.One("mov dword ptr [eax], 1");
  EXPECT_EQ(st.bWP, 1);
  EXPECT_EQ(st.ptrSz, 32);
  // A second size word is accepted when it agrees with the first; dword ptr followed by byte ptr
  // is reported as "Bad size of operands".
  EXPECT_EQ(x.One("mov dword ptr [eax], dword ptr 1").ptrSz, 32);
  EXPECT_EQ(x.One("rep movsb").prefix, 1);
  EXPECT_EQ(x.One("REPNE scasb").prefix, 3);
  AsmStatement lock = x.One("lock add [eax], 1");
  EXPECT_EQ(lock.prefix, 4);
  EXPECT_EQ(lock.mnemonic, "ADD");
}

TEST(AsmStatement, CharacterConstants) {
  AsmLanguage x(0);
  // The first character takes the higher byte: 'a' is 0x61 and 'b' is 0x62, giving 0x6162.
  EXPECT_EQ(x.One("mov ax, 'ab'").valB, 0x6162);
  EXPECT_EQ(x.One("mov al, 'a'").valB, 0x61);
}

TEST(AsmStatement, AMnemonicInsideBracketsIsAWord) {
  AsmLanguage x(0);
  // Outside brackets a misplaced mnemonic gives "Command unexpected", as in "add add". Inside them
  // loop is looked up as a name, and none is defined.
  std::string out = x.Scan("mov eax, [loop]");
  EXPECT_EQ(FirstError(out), "Unknown identifier");
}

TEST(AsmStatement, CommentsCloseTheStatementBeforeThem) {
  AsmLanguage x(0);
  // The comma and quotes in the note would disturb the operands if the scanner read on past the
  // semicolon.
  EXPECT_EQ(x.One("mov eax, [ebx] ; a note, 'quoted' too").base, 3);
  EXPECT_EQ(x.One("mov eax, 1 // note").valB, 1);
  x.recorder.statements.clear();
  x.Scan("; only a note\n// and another\n\nnop");
  ASSERT_EQ(x.recorder.statements.size(), 1u);
  EXPECT_EQ(x.recorder.statements[0].mnemonic, "NOP");
}

// Each row gets a fresh language object, so no mode or message carries over. Only the first
// message is compared; the whole output is printed when the comparison fails.
TEST_P(AsmBadText, ReportsItsMessage) {
  AsmLanguage x(GetParam().target);
  const std::string out = x.Scan(GetParam().text);
  EXPECT_EQ(FirstError(out), GetParam().message) << GetParam().text << "\n" << out;
}

// Messages must match to the last character, including the carriage return expected for a lone
// ptr. Several rows sit just past a limit: 4294967296 is one above 32 bits, ST(8) one above the
// last stack register, and [eax+ebx+ecx] has one register more than base and index can hold. The
// row 5%0 expects a message instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    X86, AsmBadText,
    ::testing::Values(BadText{0, "mov eax, 4294967296", "Qword?"}, BadText{0, "mov eax, 1.5", "Qword?"},
                      BadText{0, "fld ST(8)", "Incorrect number of fpu register stack."},
                      BadText{0, "mov eax, [ecx*3]", "Incorrect scale factor"},
                      BadText{0, "mov eax, [ecx*1]", "Incorrect scale factor"},
                      BadText{0, "mov eax, 1+*2", "'*' is unexpected"}, BadText{0, "mov eax, 1<4", "Value unexpected"},
                      BadText{0, "mov eax, 2)", "Unexpected ')'"}, BadText{0, "mov eax(", "Unexpected '('"},
                      BadText{0, "add add", "Command unexpected"},
                      BadText{0, "REP cmpsb", "Command isn't able to have REP/REPE/REPNE/REPNZ prefix"},
                      BadText{0, "REPE movsb", "Command isn't able to have REP/REPE/REPNE/REPNZ prefix"},
                      BadText{0, "REPNE movsb", "Command isn't able to have REP/REPE/REPNE/REPNZ prefix"},
                      BadText{0, "mov [eax], [ebx]", "Memory to memory?"}, BadText{0, "mov eax, (1, 2", "Missing ')'"},
                      BadText{0, "mov eax, (1+2", "Missing ')'"}, BadText{0, "mov eax, 1+", "End of line unexpected"},
                      BadText{0, "mov eax, ebx]", "Unexpected ']'"},
                      BadText{0, "mov eax, [eax+ebx+ecx]", "Incorrect indexing mode"},
                      BadText{0, "mov eax, [mm0]", "Incorrect indexing mode"},
                      BadText{0, "mov eax, [CR0]", "Incorrect indexing mode"},
                      BadText{0, "jmp 0x10000:0", "Incorrect selector"},
                      BadText{0, "mov dword ptr [eax], byte ptr 1", "Bad size of operands"},
                      BadText{0, "jmp eax far", "FAR unexpected"}, BadText{0, "ptr", "Incorrect syntax\r"},
                      BadText{0, "mov eax, ebx REP", "REP unexpected"}, BadText{0, "mov eax, .", "Point unexpected"},
                      BadText{0, "mov eax, byte [ebx]", "Syntax error"}, BadText{0, "mov eax ebx", "Incorrect syntax"},
                      BadText{0, "mov eax,, ebx", "Comma unexpected"}, BadText{0, "push 'a'", "Incorrect syntax"},
                      BadText{0, "mov ax, 'abcdefghi'", "Value out of range"},
                      BadText{0, "foo", "Unknown identifier"}, BadText{0, "mov fwd", "Unknown identifier"},
                      BadText{0, "mov $", "Incorrect syntax"}, BadText{0, "jmp 1, $", "Incorrect syntax"},
                      BadText{0, "mov eax, ~1", "The operation is unexpected"},
                      BadText{0, "mov eax, 5 :", "Colon unexpected"},
                      BadText{0, "mov eax, [ebx] * 2", "Unexpected '*'"},
                      BadText{0, "mov eax - 1", "'-' Unexpected"},
                      BadText{0, "mov eax, 5%0", "Incorrect syntax"}));

}  // namespace

namespace {

// A line that failed leaves no operands, contexts or messages to the next.
TEST(AsmStatement, AFailedLineLeavesNothingToTheNext) {
  AsmLanguage x(0);
  const std::string out = x.Scan("mov eax, 4294967296\nfoo\nnop");
  EXPECT_EQ(FirstError(out), "Qword?");
  // This message would show that the unfinished first line was still pending when a later line
  // ended.
  EXPECT_EQ(out.find("End of line unexpected"), std::string::npos) << out;
  EXPECT_NE(out.find("Unknown identifier"), std::string::npos) << out;
  ASSERT_EQ(x.recorder.statements.size(), 1u);
  EXPECT_EQ(x.recorder.statements[0].mnemonic, "NOP");
  EXPECT_EQ(x.recorder.statements[0].numOper, 0);
  EXPECT_EQ(x.recorder.statements[0].opA, 0);
}

}  // namespace

namespace {

// High digit first, with a space after each byte, so 0x89 gives "89 ". Expected texts must
// therefore end in a space too.
std::string HexByte(uint8_t b) {
  static const char* const kDigits = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15], ' '};
}

// The operand state a line leaves is the encoder's: the table encoder turns
// it into the same bytes as the state of the same text that the encoder's
// own tests build. Operand sizes are given the way the statement's
// emission gives them (a register its size, memory its size word).
std::string Encoded(zav::TAsmBinZAV* a, zav::AsmMnemonic* forms) {
  a->outPtr = a->instrBuf;
  a->bAsm64 = 1;
  // These sizes must agree with those ParseAsm assigns, or the two encodings could differ for
  // reasons unrelated to the scanner. In "mov al, [rbx]" they are 8 and 0, since the memory
  // operand has no size word.
  const auto size = [&](int64_t kind, int64_t regSize) -> int64_t {
    if (kind == zav::KindReg) return regSize;
    if (kind == zav::KindRegMem) return a->bWP != 0 ? a->PtrSz : 0;
    if (kind == zav::KindXmm) return 128;
    return 0;
  };
  a->szA = size(a->opA, a->regSzA);
  a->szB = size(a->opB, a->regSzB);
  // A refusal becomes a word that no hex text can equal, so the line still yields one entry and
  // the comparison fails readably.
  if (zav::EncodeX86(a, forms, zav_test::ClassOf(forms->Name)) != 1) return "refused";
  std::string bytes;
  for (int64_t i = 0; i < a->byteCount; ++i) bytes += HexByte(a->instrBuf[i]);
  return bytes;
}

// EncodeLine is called through a plain function pointer and cannot carry test state, so the
// results live in this shared list. A test that reads them must clear it before scanning.
std::vector<std::string>& EncodedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Stands in for the recorder at each line end. Encoding has to come before the two resets, because
// they clear the state that Encoded reads; without them the next line would start with this line's
// operands.
int64_t EncodeLine(zav::TAsmBinZAV* a, zav::AsmMnemonic* forms) {
  a->wide1 = a->wide2 = a->wideIndex = 0;
  EncodedLines().push_back(Encoded(a, forms));
  zav::ClearContexts(a->syntax);
  (void)zav::AsmResetOperands(a);
  return zav::ScanPass;
}

const zav::AsmCompilerServices kEncodingServices = {&EncodeLine, &zav_test::RecordData, &zav_test::RecordSeen,
                                                    &zav_test::RecordLabel, &zav_test::RecordWord};

// Each line takes two routes to bytes: the scanner with EncodeLine, and ParseAsm with ApplyAsm.
// Both end in EncodeX86, so a difference points to the operand state.
TEST(AsmStatement, ParsedLinesEncodeAsTheEncodersOwnStates) {
  AsmLanguage x(0);
  x.a->services = &kEncodingServices;
  for (const char* line :
       {"mov eax, ebx", "mov rax, rbx", "mov r9, rax", "add eax, 1", "inc ecx", "mov al, [rbx]",
        "lea rax, [rbx+8]", "mov [rbx], eax", "mov rax, [rbx+rcx*4+16]", "shl eax, 3", "push rbx", "pop r12",
        "movsd xmm0, [rax]", "imul eax, ebx, 5", "rep movsb", "mov dword ptr [rax], 1", "xor eax, eax", "ret"}) {
    EncodedLines().clear();
    EXPECT_EQ(x.Scan(line), "") << line;
    ASSERT_EQ(EncodedLines().size(), 1u) << line;
    const zav_test::AsmState st = zav_test::ParseAsm(line);
    ASSERT_TRUE(st.ok) << line;
    zav::TAsmBinZAV* a = x.a;
    zav::AsmMnemonic* record = nullptr;
    // The search stops at the first record whose name matches. Case is ignored because ParseAsm
    // lowers its text.
    for (zav::AsmMnemonic* m = a->cmdList; m != nullptr && record == nullptr; m = m->Next) {
      if (strcasecmp(m->Name, st.mnemonic.c_str()) == 0) record = m;
    }
    ASSERT_NE(record, nullptr) << line;
    // This overwrites the operands of the object that the scan used. The scanned bytes are already
    // kept as text in EncodedLines, so reusing it loses nothing.
    zav_test::ApplyAsm(a, st);
    a->outPtr = a->instrBuf;
    ASSERT_EQ(zav::EncodeX86(a, record, zav_test::ClassOf(st.mnemonic)), 1) << line;
    std::string want;
    for (int64_t i = 0; i < a->byteCount; ++i) want += HexByte(a->instrBuf[i]);
    EXPECT_EQ(EncodedLines()[0], want) << line;
  }
  // jmp $ jumps to its own first byte.
  EncodedLines().clear();
  EXPECT_EQ(x.Scan("jmp $"), "");
  ASSERT_EQ(EncodedLines().size(), 1u);
  // The jump is five bytes long and its distance counts from its end, so reaching its own start
  // takes -5, which is fffffffb stored low byte first.
  EXPECT_EQ(EncodedLines()[0], "e9 fb ff ff ff ");
}

}  // namespace

namespace {

// The encoders report each instruction to the listing when its handle is
// set: one line per instruction, ended by a carriage return.
TEST(AsmStatement, EncodedInstructionsAreListed) {
  AsmLanguage x(0);
  x.a->services = &kEncodingServices;
  char templ[] = "/tmp/zav_asm_list_XXXXXX";
  const int fd = mkstemp(templ);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable after its name is gone, so nothing stays behind even
  // if a check fails.
  unlink(templ);
  x.a->listFile = fd;
  EXPECT_EQ(x.Scan("mov eax, ebx\nnop"), "");
  // The handle is cleared before the descriptor is closed, so the object never holds a closed one.
  x.a->listFile = 0;
  char buf[256] = {};
  // Reading at offset 0 is needed because the listing's writes moved the file position to the end.
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  // The bytes fill a column of 36 characters: "89 d8 " takes 6 and 30 spaces follow, "90 " takes 3
  // and 33 follow. The second offset is 2 because the mov is two bytes long.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "000000: 89 d8 " + std::string(30, ' ') + "\r" + "000002: 90 " + std::string(33, ' ') + "\r");
}

}  // namespace
