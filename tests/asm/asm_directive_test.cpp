// Data definitions, directives and procedures, labels and their fixups,
// the listing, and ARM64 operands of the assembler language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "asm_language_fixture.h"

namespace {

using zav_test::AsmLanguage;
using zav_test::AsmStatement;
using zav_test::AsmBadText;
using zav_test::BadText;
using zav_test::FirstError;
using zav_test::FirstWarning;
using Bytes = std::vector<uint8_t>;

// An unlinked temporary file as a handle; its bytes read back.
struct TempHandle {
  // -1 marks a handle without a file: the destructor then closes nothing, and Text() returns an
  // empty string because its first pread fails.
  int fd = -1;
  // mkstemp rewrites the X's in place, so the template must be a writable array. The name is
  // removed at once, yet the file lives until the last descriptor to it is closed, so a dup handed
  // to the assembler can be closed while this handle still reads the bytes.
  TempHandle() {
    char templ[] = "/tmp/zav_asm_out_XXXXXX";
    fd = mkstemp(templ);
    if (fd >= 0) unlink(templ);
  }
  ~TempHandle() {
    if (fd >= 0) close(fd);
  }
  // Reads by position with pread. A dup of fd shares its file offset, so plain reads here would
  // move the place where the assembler writes next.
  std::string Text() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = pread(fd, buf, sizeof buf, at);
      // Zero is the end of the file and a negative result an error; both end the loop with what
      // was read so far.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }
  // Fills the file with n zero bytes, so that a later patch lands on existing bytes and an
  // unpatched field reads as zero. A gtest ASSERT needs a function returning void; on failure it
  // leaves this method only, not the calling test.
  void Zeros(size_t n) {
    std::string z(n, '\0');
    ASSERT_EQ(pwrite(fd, z.data(), n, 0), static_cast<ssize_t>(n));
    // pwrite leaves the file offset at 0. Moving it to n makes sequential writes through this
    // descriptor or a dup of it append instead of overwriting the zeros.
    lseek(fd, static_cast<off_t>(n), SEEK_SET);
  }
};

// Returns the bytes of the data statements in recorded order, leaving out instructions. The
// recorder keeps statements across scans, so a test that scans twice clears it in between.
std::vector<Bytes> DataStatements(const AsmLanguage& x) {
  std::vector<Bytes> out;
  for (const AsmStatement& st : x.recorder.statements) {
    if (st.data) out.push_back(st.bytes);
  }
  return out;
}

// ---- Data values ----------------------------------------------------------------

TEST(AsmData, ElementsOfEachSize) {
  AsmLanguage x(0);
  // Each value but the last is the largest its size holds; one more is an error in the bad-text
  // table below. The location moves by 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(x.Scan("db 255\ndw 65535\ndd 4294967295\ndq 1"), "");
  const std::vector<Bytes> want = {{0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(DataStatements(x), want);
  EXPECT_EQ(x.a->locCounter, 15);
}

TEST(AsmData, ListsAndEmptyElements) {
  AsmLanguage x(0);
  // A gap between two commas counts as an element of value 0. A comma at the end of the line is an
  // error instead, as the table below shows for "db 1,".
  EXPECT_EQ(x.Scan("db 1,,2"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{1}, {0}, {2}}));
  x.recorder.statements.clear();
  EXPECT_EQ(x.Scan("dd 1,2"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{1, 0, 0, 0}, {2, 0, 0, 0}}));
}

TEST(AsmData, Strings) {
  AsmLanguage x(0);
  EXPECT_EQ(x.Scan("db 'abc'"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{0x61, 0x62, 0x63}}));
  x.recorder.statements.clear();
  EXPECT_EQ(x.Scan("db '', 1"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{}, {1}}));
}

// Inside a block (no byte output) a dup group is one data statement of its
// repeated element, and the location moves once by its size.
TEST(AsmData, ADupGroupBecomesOneStatementInsideABlock) {
  AsmLanguage x(0);
  EXPECT_EQ(x.Scan("db 3 dup (7)"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{7, 7, 7}}));
  EXPECT_EQ(x.a->locCounter, 3);
  x.recorder.statements.clear();
  // The repeated word 0x102 is stored low byte first as 2, 1. The group takes 4 bytes and the 5
  // after it 2 more, so the location goes from 3 to 9.
  EXPECT_EQ(x.Scan("dw 2 dup (0x102), 5"), "");
  EXPECT_EQ(DataStatements(x), (std::vector<Bytes>{{2, 1, 2, 1}, {5, 0}}));
  EXPECT_EQ(x.a->locCounter, 9);
}

TEST(AsmData, ADupGroupGoesToASetByteOutput) {
  AsmLanguage x(0);
  TempHandle out;
  x.a->asmOutput = dup(out.fd);  // the end of the assembly closes it
  EXPECT_EQ(x.Scan("db 3 dup (7)"), "");
  EXPECT_EQ(out.Text(), std::string("\x07\x07\x07"));
  EXPECT_EQ(x.a->locCounter, 3);
  // With a byte output set, the group's bytes are written straight to it and no data statement
  // reaches the recorder.
  EXPECT_TRUE(DataStatements(x).empty());
  // FinishAssembly is not called here, so the test closes the duplicate itself, then sets the
  // field to 0, the value FinishAssembly leaves there too.
  close(static_cast<int>(x.a->asmOutput));
  x.a->asmOutput = 0;
}

// The first number picks the language as in AsmLanguage: 0 here, 1 in the ARM64 table at the end.
// The two tables feed the same suite, so their prefixes must differ. A wrong value inside a dup
// group can have its own message: 1.5 is an "Unexpected double value" there but an "Incorrect
// value type" in a plain db.
INSTANTIATE_TEST_SUITE_P(
    Values, AsmBadText,
    ::testing::Values(BadText{0, "db 256", "Value out of range"}, BadText{0, "db 1.5", "Incorrect value type"},
                      BadText{0, "dw 65536", "Value out of range"}, BadText{0, "dd 4294967296", "Value out of range"},
                      BadText{0, "dq 1.5", "Incorrect value type"}, BadText{0, "db 3 dup (300)", "Value out of range"},
                      BadText{0, "db 3 dup (1.5)", "Unexpected double value"},
                      BadText{0, "dw 'ab'", "Incorrect value type"},
                      BadText{0, "dup (1)", "Incorrect using of reserved word"},
                      BadText{0, "mov db 1", "Incorrect using of reserved word"},
                      BadText{0, "db 1,", "End of line unexpected"}, BadText{0, "mov org", "Org unexpected"},
                      BadText{0, "org 1, 2", "Comma unexpected"}, BadText{0, "mov end", "End unexpected"},
                      BadText{0, "endp", "Unmatched endp"}, BadText{0, "use16", "Incorrect using of directive"},
                      BadText{0, "offset x", "Incorrect using of reserved word"}));

// ---- Directives and procedures ------------------------------------------------------

TEST(AsmDirective, OrgSetsTheOriginOnly) {
  AsmLanguage x(0);
  // The origin is kept apart from the location counter and is added when a label's address is
  // used: with origin 0x100, a label at location 1 gives 0x101 in DataLabelsAndTheirUse.
  EXPECT_EQ(x.Scan("org 256"), "");
  EXPECT_EQ(x.a->orgValue, 256);
  EXPECT_EQ(x.a->locCounter, 0);
}

TEST(AsmDirective, EndOutsideABlockSkipsTheRestOfTheText) {
  AsmLanguage x(0);
  const std::string out = x.Scan("nop\nend\nfoo bar\nnop");
  EXPECT_EQ(FirstWarning(out), "'End' Directive ignored");
  EXPECT_EQ(FirstError(out), "");
  EXPECT_EQ(x.recorder.statements.size(), 1u);
}

// Inside an asm block end skips to the block's closing brace only; the
// lines after it are read (and counted) again.
TEST(AsmDirective, EndInsideABlockSkipsOnlyToItsClosingBrace) {
  AsmLanguage x(0);
  // Stands in for the scanner being inside an asm block.
  x.a->blockState = 2;
  const std::string out = x.Scan("end\nfoo bar // }\n; } too\n}\nfoo");
  EXPECT_EQ(FirstWarning(out), "'End' Directive ignored");
  // A name at its line end is reported at its own line.
  EXPECT_NE(out.find("Error: Unknown identifier, String: 5,"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error:"), out.rfind("Error:")) << out;
}

// A ";" comment on a line of its own ends at its line end: the lines
// after it are read.
TEST(AsmDirective, ASemicolonCommentEndsAtItsLineEnd) {
  AsmLanguage x(0);
  const std::string out = x.Scan("; note\nfoo\nnop");
  EXPECT_NE(out.find("Error: Unknown identifier, String: 2,"), std::string::npos) << out;
  ASSERT_EQ(x.recorder.statements.size(), 1u);
  EXPECT_EQ(x.recorder.statements[0].mnemonic, "NOP");
}

// An error or a warning names the line of its instruction, whether the
// scan stands inside the line or on its line end, which the scanner has
// counted already.
TEST(AsmDirective, ReportsNameTheInstructionsOwnLine) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The cases cover an error at the end of the text, one inside a middle line, one on the first
  // line, and a warning. "String" in a message is the line number, counted from 1.
  for (const Case& k : {Case{"nop\nnop\nmov eax, 4294967296", "String: 3, At the end of string"},
                        Case{"nop\nmov eax, ]\nnop", "String: 2, Offset in string"},
                        Case{"mov eax, ]", "String: 1, Offset in string"},
                        Case{"nop\nend", "'End' Directive ignored, File: t.zav, String: 2, At the end of string"}}) {
    AsmLanguage x(0);
    const std::string out = x.Scan(k.text);
    EXPECT_NE(out.find(k.expected), std::string::npos) << k.text << "\n" << out;
  }
}

TEST(AsmDirective, DotDirectives) {
  AsmLanguage x(0);
  // The dot is required: a bare "use16" is an error in the table above. The mode stays set in the
  // assembler for later scans.
  EXPECT_EQ(x.Scan(". use16"), "");
  EXPECT_EQ(x.a->b32, 0);
  EXPECT_EQ(x.Scan(". use32"), "");
  EXPECT_EQ(x.a->b32, 1);
  EXPECT_EQ(FirstWarning(x.Scan(".model")), "The directive ignored");
  EXPECT_EQ(FirstWarning(x.Scan(". 386")), "The directive ignored");
  EXPECT_EQ(FirstWarning(x.Scan("jmp near 5")), "'near' has no effect");
}

TEST(AsmDirective, ProceduresGetTheirOffsetAndSize) {
  AsmLanguage x(0);
  EXPECT_EQ(x.Scan("db 9\np1 proc\ndb 1, 2\np1 endp"), "");
  // The procedure was written as p1 and is found as "P1", so case does not matter to the lookup,
  // while messages repeat the spelling of the source.
  zav::AsmLabel* p1 = zav::FindAsmLabel(x.a->procList, "P1");
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p1->state, -1);
  // The "db 9" before the procedure takes location 0, so p1 starts at 1. Its size counts the two
  // bytes between proc and endp.
  EXPECT_EQ(p1->offset, 1u);
  EXPECT_EQ(p1->size, 2u);
  EXPECT_EQ(x.a->openProc, nullptr);
  EXPECT_EQ(FirstError(x.Scan("p1 proc")), "p1 already has a body");
}

// ---- Labels ---------------------------------------------------------------------------

TEST(AsmLabels, DataLabelsAndTheirUse) {
  AsmLanguage x(0);
  x.a->orgValue = 0x100;
  EXPECT_EQ(x.Scan("db 0\nbuf dw 0"), "");
  // A bare label is a memory operand that takes its size from the definition, here 16 bits from
  // dw. With "offset" the same address, 0x100 + 1, becomes an immediate.
  AsmStatement mem = x.One("mov ax, buf");
  EXPECT_EQ(mem.opB, zav::KindRegMem);
  EXPECT_EQ(mem.valB, 0x101);
  EXPECT_EQ(mem.ptrSz, 16);
  AsmStatement imm = x.One("mov ax, offset buf");
  EXPECT_EQ(imm.opB, zav::KindImm);
  EXPECT_EQ(imm.valB, 0x101);
  EXPECT_EQ(FirstError(x.Scan("buf db 1")), "buf already defined");
  EXPECT_EQ(FirstError(x.Scan("BUF db 1")), "BUF already defined");
  EXPECT_EQ(FirstError(x.Scan("mov ax, [buf+buf]")), "Operation with two variables?");
}

// bRel tells that the value is a distance from the jump itself and not an address, so "$" gives 0
// and "$+5" gives 5, folded into one operand.
TEST(AsmLabels, DollarMarksASelfRelativeJump) {
  AsmLanguage x(0);
  AsmStatement self = x.One("jmp $");
  EXPECT_EQ(self.bRel, 1);
  EXPECT_EQ(self.numOper, 1);
  EXPECT_EQ(self.opA, zav::KindImm);
  EXPECT_EQ(self.valA, 0);
  AsmStatement plus = x.One("jmp $+5");
  EXPECT_EQ(plus.numOper, 1);
  EXPECT_EQ(plus.bRel, 1);
  EXPECT_EQ(plus.valA, 5);
}

// An unknown target is still one immediate operand. Its name goes both into the statement and into
// a fixup, with kind 1 for a plain jump and 2 for a short one.
TEST(AsmLabels, AForwardJumpTargetIsAFixupAndTheStatementsOwnRecord) {
  AsmLanguage x(0);
  AsmStatement st = x.One("jmp fwd");
  EXPECT_EQ(st.jumpTarget, "fwd");
  EXPECT_EQ(st.jumpKind, 1);
  EXPECT_EQ(st.numOper, 1);
  EXPECT_EQ(st.opA, zav::KindImm);
  ASSERT_NE(x.a->fixupList, nullptr);
  EXPECT_STREQ(x.a->fixupList->name, "fwd");
  EXPECT_EQ(x.a->fixupList->kind, 1);
  AsmStatement shortJump = x.One("jmp short fwd2");
  EXPECT_EQ(shortJump.jumpKind, 2);
  // New fixups go to the head of the list, so the head belongs to the jump just scanned. The tests
  // below rely on this when they set fieldOffset.
  EXPECT_EQ(x.a->fixupList->kind, 2);
}

// Patches four jumps whose fields are placed by hand. The stored distance is the label's location
// minus the end of the field, which is fieldOffset plus 1 byte for a short jump or 4 for a plain
// one in 32-bit mode.
TEST(AsmLabels, LabelFixupsArePatchedWithTheirRangeChecks) {
  AsmLanguage x(0);
  TempHandle out;
  out.Zeros(400);
  x.a->asmOutput = dup(out.fd);  // the end of the assembly closes it
  x.Scan("jmp short ahead ");
  // This must come before the next scan, which puts its own fixup at the head of the list.
  x.a->fixupList->fieldOffset = 0;
  x.Scan("jmp short far_ahead ");
  x.a->fixupList->fieldOffset = 1;
  x.Scan("jmp short back ");
  x.a->fixupList->fieldOffset = 249;
  x.Scan("jmp word_field ");
  x.a->fixupList->fieldOffset = 10;
  // Setting the counter before each definition puts the label at a chosen location without
  // emitting the bytes in between.
  x.a->locCounter = 50;
  x.Scan("back db 0");
  x.a->locCounter = 101;
  x.Scan("ahead db 0");
  x.a->locCounter = 302;
  x.Scan("far_ahead db 0");
  x.a->locCounter = 0x12345;
  x.Scan("word_field db 0");
  // Capturing starts after the scans, so the text compared below holds the messages of the final
  // pass alone.
  zav_test::CaptureStdout capture;
  const uint64_t errors = zav::g_ScannerCounters.syntaxErrorCount;
  // The range error does not change the result, which is still 0; it shows in the message and in
  // the syntax error count.
  EXPECT_EQ(zav::FinishAssembly(x.a), 0);
  EXPECT_EQ(capture.Text(), "Error: jump over limit 0xFF, string: 1\n");
  EXPECT_EQ(zav::g_ScannerCounters.syntaxErrorCount, errors + 1);
  EXPECT_EQ(x.a->asmOutput, 0);
  const std::string bytes = out.Text();
  ASSERT_EQ(bytes.size(), 400u);
  // 101 - (0 + 1) = 100, which is 0x64.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x64);
  // 302 - (1 + 1) = 300 is the distance reported as over the limit. Its low byte, 0x2C, is written
  // all the same.
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 300 & 0xFF);
  // A backward jump: 50 - (249 + 1) = -200, whose low byte is 0x38.
  EXPECT_EQ(static_cast<uint8_t>(bytes[249]), 0x38);
  // The field at 10 is four bytes long, so the distance counts from 14.
  const uint32_t wide = 0x12345 - 14;
  EXPECT_EQ(bytes.substr(10, 4), std::string(reinterpret_cast<const char*>(&wide), 4));
  EXPECT_EQ(x.a->fixupList, nullptr);
}

TEST(AsmLabels, TheWordFieldIsTwoBytesIn16BitMode) {
  AsmLanguage x(0);
  TempHandle out;
  out.Zeros(16);
  x.a->asmOutput = dup(out.fd);  // the end of the assembly closes it
  x.Scan(". use16\njmp far_label ");
  x.a->fixupList->fieldOffset = 0;
  // The distance is 0x10010 - (0 + 2) = 0x1000E, just over what two bytes hold. In 32-bit mode the
  // field would be four bytes and the distance would fit.
  x.a->locCounter = 0x10010;
  x.Scan("far_label db 0");
  zav_test::CaptureStdout capture;
  EXPECT_EQ(zav::FinishAssembly(x.a), 0);
  EXPECT_EQ(capture.Text(), "Error: jump over limit 0xFFFF, string: 2\n");
}

TEST(AsmLabels, AFixupOfANameNeverDefinedWaitsForTheFinalPass) {
  AsmLanguage x(0);
  // Neither endp reports the missing name. The fixup outlives both procedures and keeps its line,
  // 2, for the message of the final pass.
  EXPECT_EQ(x.Scan("p1 proc\njmp nowhere \np1 endp\np2 proc\np2 endp"), "");
  ASSERT_NE(x.a->fixupList, nullptr);
  zav_test::CaptureStdout capture;
  EXPECT_EQ(zav::FinishAssembly(x.a), 0);
  EXPECT_EQ(capture.Text(), "Error: nowhere couldn't be found, string: 2\n");
}

TEST(AsmLabels, ExpressionFixups) {
  AsmLanguage x(0);
  TempHandle out;
  out.Zeros(16);
  x.a->asmOutput = dup(out.fd);  // the end of the assembly closes it
  x.a->orgValue = 0x100;
  EXPECT_EQ(x.Scan("mov eax, offset later "), "");
  ASSERT_NE(x.a->fixupList, nullptr);
  x.a->fixupList->fieldOffset = 0;
  EXPECT_EQ(x.Scan("mov eax, offset never "), "");
  x.a->fixupList->fieldOffset = 4;
  x.a->locCounter = 0x10;
  x.Scan("later db 0");
  zav_test::CaptureStdout capture;
  // A name missing from an expression makes the result 1, while a missing jump target in the test
  // above leaves it 0.
  EXPECT_EQ(zav::FinishAssembly(x.a), 1);
  EXPECT_EQ(capture.Text(), "Error: never couldn't be found, string: 1\n");
  const std::string bytes = out.Text();
  // "later" is 0x100 + 0x10 = 0x110, stored low byte first in four bytes. An expression takes the
  // address with the origin, not a distance. The field of "never" keeps its zeros.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x10\x01\0\0\0\0\0\0", 8));
}

// A data label's name goes with its record when the scope releases it:
// the same name is then new again.
TEST(AsmLabels, EachProcedureHasItsOwnDataLabels) {
  AsmLanguage x(0);
  EXPECT_EQ(x.Scan("p1 proc\nx db 1\np1 endp\np2 proc\ndb 7\nx db 2"), "");
  AsmStatement use = x.One("mov al, x");
  // Location 0 holds the x of p1 and location 1 the 7, so the x of p2 is at 2. A value of 0 here
  // would mean the first procedure's label had survived its endp.
  EXPECT_EQ(use.valB, 2);
  EXPECT_EQ(x.Scan("p2 endp"), "");
  EXPECT_EQ(x.a->labelList, nullptr);
  EXPECT_EQ(FirstError(x.Scan("mov al, x")), "Unknown identifier");
}

// Procedures are kept in procList and data labels in labelList. An offset expression does not
// resolve to a procedure, even one already closed, so the name stays a fixup until the final pass
// reports it.
TEST(AsmLabels, OffsetOfAProcedureIsNotFound) {
  AsmLanguage x(0);
  x.Scan("p1 proc\np1 endp\nmov eax, offset p1 ");
  zav_test::CaptureStdout capture;
  (void)zav::FinishAssembly(x.a);
  EXPECT_EQ(capture.Text(), "Error: p1 couldn't be found, string: 3\n");
}

TEST(AsmLabels, AProcedureLeftOpenIsReported) {
  AsmLanguage x(0);
  x.Scan("p1 proc");
  zav_test::CaptureStdout capture;
  EXPECT_EQ(zav::FinishAssembly(x.a), 0);
  EXPECT_NE(capture.Text().find("Error: p1 is not closed"), std::string::npos) << capture.Text();
}

// ---- Listing ----------------------------------------------------------------------------

TEST(AsmListing, LinesOfAddressesAndBytes) {
  AsmLanguage x(0);
  TempHandle list;
  x.a->listFile = list.fd;
  const uint8_t five[] = {0xb8, 1, 0, 0, 0};
  std::memcpy(x.a->instrBuf, five, 5);
  x.a->outPtr = x.a->instrBuf;
  zav::AsmListLine(x.a, 5, 0x1A);
  zav::AsmListLine(x.a, 1, 0x1000000);
  // The address has at least six hex digits and grows when it needs more. Each byte takes three
  // columns and the line is padded to twelve bytes, 36 columns: 5 bytes leave 21 spaces, 1 byte
  // leaves 33. A carriage return ends the line.
  const std::string want = "00001a: b8 01 00 00 00 " + std::string(21, ' ') + "\r" + "1000000: b8 " +
                           std::string(33, ' ') + "\r";
  EXPECT_EQ(list.Text(), want);
  // The handle owns this descriptor and, declared after x, is destroyed first. Clearing the field
  // keeps x from holding a closed descriptor.
  x.a->listFile = 0;
}

TEST(AsmListing, EmptyLinesAndCommentsMoveTheListedPosition) {
  AsmLanguage x(0);
  x.Scan("  ");
  EXPECT_EQ(x.a->listStart, 2u);
  x.Scan("// note");
  // The position is that of the current text and does not add up over scans: 7 is the length of
  // "// note" alone, not 2 + 7.
  EXPECT_EQ(x.a->listStart, 7u);
}

TEST(AsmListing, LongInstructionsGetNoPadding) {
  AsmLanguage x(0);
  TempHandle list;
  for (uint8_t i = 0; i < 13; ++i) x.a->instrBuf[i] = i;
  // Twelve bytes fill the padded width exactly and thirteen go past it, so neither gets spaces; a
  // padding count computed without this check would go below zero. ListBytes adds no line end, so
  // the two outputs run together.
  zav::ListBytes(x.a, list.fd, x.a->instrBuf, 12, 0);
  zav::ListBytes(x.a, list.fd, x.a->instrBuf, 13, 0);
  EXPECT_EQ(list.Text(),
            "000000: 00 01 02 03 04 05 06 07 08 09 0a 0b "
            "000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c ");
}

TEST(AsmListing, DataLinesListTheirAddressAndTheByteOutputGetsTheBytes) {
  AsmLanguage x(0);
  TempHandle list, bytes;
  x.a->listFile = list.fd;
  x.a->locCounter = 0x20;
  EXPECT_EQ(x.Scan("db 1"), "");
  // A data line lists the address where it starts, 0x20, and no bytes.
  EXPECT_EQ(list.Text(), "000020: \r");
  x.a->listFile = 0;
  x.a->asmOutput = bytes.fd;
  x.a->instrBuf[0] = 0x90;
  x.a->outPtr = x.a->instrBuf;
  zav::AsmListLine(x.a, 1, 0);
  // The "db 1" moved the location to 0x21 and this one byte moves it to 0x22. AsmListLine also
  // wrote its byte to the output, hence two 0x90 below, but did not move the location.
  EXPECT_EQ(zav::AsmWriteBytes(x.a, x.a->instrBuf, 1), 0x22);
  EXPECT_EQ(bytes.Text(), "\x90\x90");
  x.a->asmOutput = 0;
}

// ---- ARM64 ----------------------------------------------------------------------------------

TEST(AsmArm, RegistersAndMemoryOperands) {
  // A memory operand packs the base register's number in the low 8 bits and the offset above them,
  // so [x1, #16] is 1 + 16 * 256 = 4097; sp counts as register 31. The kind tells the forms apart:
  // 20 for a plain offset, 26 for "!" and 27 for an offset after the bracket, which is folded into
  // the memory operand.
  AsmLanguage x(1);
  AsmStatement ldr = x.One("ldr x0, [x1]");
  EXPECT_EQ(ldr.numOper, 2);
  EXPECT_EQ(ldr.armKind[0], 1);
  EXPECT_EQ(ldr.armValue[0], 0);
  EXPECT_EQ(ldr.armKind[1], 20);
  EXPECT_EQ(ldr.armValue[1], 1);
  AsmStatement offset = x.One("ldr x0, [x1, #16]");
  EXPECT_EQ(offset.armKind[1], 20);
  EXPECT_EQ(offset.armValue[1], 1 + 16 * 256);
  EXPECT_EQ(x.One("ldr x0, [x1, #16]!").armKind[1], 26);
  AsmStatement post = x.One("ldr x0, [x1], #16");
  EXPECT_EQ(post.armKind[1], 27);
  EXPECT_EQ(post.armValue[1], 1 + 16 * 256);
  EXPECT_EQ(x.One("ldr x0, [sp, #8]").armValue[1], 31 + 8 * 256);
  AsmStatement w = x.One("ldr w3, [x1]");
  EXPECT_EQ(w.armKind[0], 3);
  EXPECT_EQ(w.armValue[0], 3);
}

TEST(AsmArm, ImmediatesShiftsAndLabels) {
  AsmLanguage x(1);
  AsmStatement mov = x.One("mov x0, #-8");
  EXPECT_EQ(mov.armKind[1], 7);
  EXPECT_EQ(mov.armValue[1], -8);
  AsmStatement add = x.One("add x0, x1, x2, lsl #3");
  // The shift is an operand of its own, with its amount as the value, so this add has four.
  EXPECT_EQ(add.armKind[3], 5);
  EXPECT_EQ(add.armValue[3], 3);
  EXPECT_EQ(add.numOper, 4);
  EXPECT_EQ(x.One("ldr x0, [x1] ; a note").armKind[1], 20);
  EXPECT_EQ(x.One("ldr x0, [x1] // a note").armKind[1], 20);
  AsmStatement b = x.One("b loop");
  EXPECT_EQ(b.armKind[0], 23);
  EXPECT_EQ(b.jumpTarget, "loop");
  // On ARM64 the target's name travels in the statement alone; no fixup is queued as it is for
  // language 0.
  EXPECT_EQ(x.a->fixupList, nullptr);
  x.recorder.statements.clear();
  // A lone name gives neither a message nor a statement here, while in language 0 it is an unknown
  // identifier.
  EXPECT_EQ(x.Scan("foo"), "");
  EXPECT_TRUE(x.recorder.statements.empty());
}

// An immediate needs its "#": "mov x0, 5" is refused, while "#-8" is accepted above. A "#" with
// nothing after it is refused with the same message.
INSTANTIATE_TEST_SUITE_P(
    Arm, AsmBadText,
    ::testing::Values(BadText{1, "ldr x0, [w1]", "The base of a memory operand must be an X register or sp"},
                      BadText{1, "add lsl", "Unexpected lsl"}, BadText{1, "add x0!", "Unexpected '!'"},
                      BadText{1, "add x0, x1, x2, x3, x4, x5, x6", "Too many operands"},
                      BadText{1, "ldr x0, [x1, x2]", "Unexpected ']'"}, BadText{1, "mov x0, 5", "Unexpected value"},
                      BadText{1, "mov x0, x1 #", "Unexpected value"}));

}  // namespace
