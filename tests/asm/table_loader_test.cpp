// The x86-64 instruction table loader: grammar, grouping of mnemonics,
// refusals, the summary and the fatal cases, on small fixture tables.
#include <gtest/gtest.h>

#include "asm/detail/x64.h"
#include "asm_test_util.h"

namespace {

using zav::AsmCmd;
using zav::AsmMnemonic;
using zav_test::AsmObject;
using zav_test::CaptureStdout;
using zav_test::TableDir;

// Loads text as the table of a fresh object; the captured stdout in *out.
struct Loaded {
  TableDir dir;
  AsmObject obj;
  std::string out;
  explicit Loaded(const std::string& text, bool report = false) {
    dir.Write(text);
    obj->tableReport = report ? 1 : 0;
    CaptureStdout cap;
    obj.Load(dir.Folder());
    out = cap.Text();
  }
  AsmMnemonic* Head() { return obj->cmdList; }
};

// A line that registers something, so that a fixture never trips the
// empty-table rule by accident.
const char* const kAnchor = "90 NOP\r\n";

TEST(TableLoader, ImulLineGivesOneFormWithTwoOpcodeBytesModrmAndTwoOperands) {
  Loaded t("0F AF /r IMUL r32, r/m32\r\n");
  AsmMnemonic* m = t.Head();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->Name, "IMUL");
  ASSERT_EQ(zav_test::CountForms(m), 1);
  const AsmCmd* f = m->FirstForm.X86;
  EXPECT_EQ(f->OpcodeLength, 2);
  EXPECT_EQ(f->Opcode[0], 0x0F);
  EXPECT_EQ(f->Opcode[1], 0xAF);
  EXPECT_EQ(f->HasModRM, 1);
  EXPECT_EQ(f->OperandCount, 2);
  EXPECT_EQ(f->Op1Kind, zav::KindReg);
  EXPECT_EQ(f->Op1Size, 32);
  EXPECT_EQ(f->Op2Kind, zav::KindRegMem);
  EXPECT_EQ(f->Op2Size, 32);
  EXPECT_EQ(m->LastForm, f);
  EXPECT_EQ(t.out, "");
}

TEST(TableLoader, LowerCaseDigitEndsTheOpcodeFieldAndFailsTheLine) {
  Loaded t(std::string(kAnchor) + "0f AF /r IMUL r32, r/m32\r\n");
  EXPECT_EQ(t.out, "Unknown command operands, string: 1\n");
  ASSERT_NE(t.Head(), nullptr);
  EXPECT_STREQ(t.Head()->Name, "NOP");  // the failed line left no record
  EXPECT_EQ(t.obj.Find("0f"), nullptr);
}

TEST(TableLoader, RegisterSuffixes) {
  Loaded t("D8+i FADD ST(i)\r\n40+rd INC r32\r\nB8+rw MOV r16, imm16\r\n");
  EXPECT_EQ(t.obj.Find("FADD")->FirstForm.X86->RegInOpcode, 2);
  const AsmCmd* inc = t.obj.Find("INC")->FirstForm.X86;
  EXPECT_EQ(inc->RegInOpcode, 1);
  EXPECT_EQ(inc->HasModRM, 0);  // r32 behind +rd takes no ModRM byte
  EXPECT_EQ(t.obj.Find("MOV")->FirstForm.X86->RegInOpcode, 1);
}

TEST(TableLoader, WithoutRegisterSuffixR32TakesModrm) {
  Loaded t("40 INC r32\r\n");
  EXPECT_EQ(t.Head()->FirstForm.X86->HasModRM, 1);
}

TEST(TableLoader, SlashDigitsAndBadSlash) {
  Loaded t(std::string(kAnchor) + "F7 /3 NEG r/m32\r\nF7 /8 BAD r/m32\r\nFF /r CALLX r/m32\r\n");
  const AsmCmd* neg = t.obj.Find("NEG")->FirstForm.X86;
  EXPECT_EQ(neg->HasModRM, 1);
  EXPECT_EQ(neg->RegIsDigit, 1);
  EXPECT_EQ(neg->RegDigit, 3);
  EXPECT_EQ(t.obj.Find("BAD"), nullptr);
  EXPECT_EQ(t.out, "Incorrect format in the asm command file, string: 2\n");
  const AsmCmd* call = t.obj.Find("CALLX")->FirstForm.X86;
  EXPECT_EQ(call->HasModRM, 1);
  EXPECT_EQ(call->RegIsDigit, 0);
}

TEST(TableLoader, AStraySlashBeforeTheLineEndStillEndsTheLine) {
  Loaded t(std::string(kAnchor) + "F7 /\r\nF7 /2 NOT r/m32\r\n");
  EXPECT_NE(t.obj.Find("NOT"), nullptr);
  EXPECT_EQ(t.out, "Incorrect format in the asm command file, string: 1\n");
}

TEST(TableLoader, AdjacentLinesJoinWithoutRegardToCaseSeparateRunsMakeTwoRecords) {
  Loaded t("01 /r add r/m32, r32\r\n03 /r ADD r32, r/m32\r\n90 NOP\r\n05 id Add eax, imm32\r\n");
  AsmMnemonic* newest = t.Head();
  EXPECT_STREQ(newest->Name, "Add");
  EXPECT_EQ(zav_test::CountForms(newest), 1);
  AsmMnemonic* nop = newest->Next;
  EXPECT_STREQ(nop->Name, "NOP");
  AsmMnemonic* first = nop->Next;
  EXPECT_STREQ(first->Name, "add");
  ASSERT_EQ(zav_test::CountForms(first), 2);
  // table order: the first line of a run is the first form
  EXPECT_EQ(first->FirstForm.X86->Opcode[0], 0x01);
  EXPECT_EQ(first->FirstForm.X86->NextForm->Opcode[0], 0x03);
  EXPECT_EQ(first->LastForm, first->FirstForm.X86->NextForm);
  EXPECT_EQ(first->LastForm->PrevForm, first->FirstForm.X86);
  EXPECT_EQ(first->Next, nullptr);
}

TEST(TableLoader, CommentsBlankLinesAndOpcodeOnlyLinesGiveNothingAndCountAsGood) {
  Loaded t("// comment\r\n\r\n0F AF \r\n0F AF /r IMUL r32, r/m32\r\n", true);
  AsmMnemonic* m = t.Head();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Next, nullptr);
  EXPECT_EQ(zav_test::CountForms(m), 1);
  // The opcode-only line's bytes do not leak into the next form.
  EXPECT_EQ(m->FirstForm.X86->OpcodeLength, 2);
  EXPECT_EQ(t.out, "Strings was proceed successful: 4\nString with errors: 0\n");
}

TEST(TableLoader, SummaryCountsFailedLines) {
  Loaded t(std::string(kAnchor) + "F7 /9 X r/m32\r\n01 /r Y moffs8\r\n", true);
  EXPECT_NE(t.out.find("Strings was proceed successful: 1\nString with errors: 2\n"),
            std::string::npos);
}

TEST(TableLoader, AFailedLineInARunLeavesTheChainAsBefore) {
  Loaded t("01 /r ADD r/m32, r32\r\n03 /r ADD r64, r/m64\r\n05 id ADD eax, imm32\r\n");
  AsmMnemonic* m = t.Head();
  ASSERT_EQ(zav_test::CountForms(m), 2);
  EXPECT_EQ(m->FirstForm.X86->Opcode[0], 0x01);
  EXPECT_EQ(m->LastForm->Opcode[0], 0x05);
  EXPECT_EQ(m->FirstForm.X86->NextForm, m->LastForm);
  EXPECT_EQ(m->LastForm->PrevForm, m->FirstForm.X86);
}

TEST(TableLoader, QuietSilencesUnknownOperandsButNotFormatErrors) {
  EngineQuietFlag = 1;
  Loaded t(std::string(kAnchor) + "01 /r ADD r64\r\nF7 /9 X r/m32\r\n");
  EngineQuietFlag = 0;
  EXPECT_EQ(t.out, "Incorrect format in the asm command file, string: 2\n");
}

TEST(TableLoader, MoreOpcodeBytesThanAFormHoldsFailTheLine) {
  Loaded t(std::string(kAnchor) + "0F 0F 0F 0F 0F LONG\r\n0F 0F 0F 0F FOUR\r\n");
  EXPECT_EQ(t.obj.Find("LONG"), nullptr);
  EXPECT_EQ(t.out, "Incorrect format in the asm command file, string: 1\n");
  ASSERT_NE(t.obj.Find("FOUR"), nullptr);
  EXPECT_EQ(t.obj.Find("FOUR")->FirstForm.X86->OpcodeLength, 4);
}

TEST(TableLoader, AnOperandWordLongerThanItsBufferFailsTheLine) {
  std::string longWord(zav::x64::kOperandWordMax + 1, 'r');
  Loaded t(std::string(kAnchor) + "01 /r ADD " + longWord + "\r\n01 /r SUB " +
           std::string(zav::x64::kOperandWordMax, 'r') + "\r\n");
  EXPECT_EQ(t.obj.Find("ADD"), nullptr);
  EXPECT_EQ(t.obj.Find("SUB"), nullptr);
  EXPECT_EQ(t.out, "Unknown command operands, string: 1\nUnknown command operands, string: 2\n");
}

TEST(TableLoader, ImmediateAndBranchSuffixesAreIgnored) {
  Loaded t("81 /0 id ADD r/m32, imm32\r\nE8 cd CALL rel32\r\nE9 cw/cd JMPX rel32\r\n"
           "EA ECW/CD JMPF ptr16:32\r\n");
  const AsmCmd* add = t.obj.Find("ADD")->FirstForm.X86;
  EXPECT_EQ(add->OpcodeLength, 1);
  EXPECT_EQ(add->ImmSize, 32);
  EXPECT_EQ(add->RegDigit, 0);
  EXPECT_EQ(t.obj.Find("CALL")->FirstForm.X86->Op1Kind, zav::KindRel);
  EXPECT_NE(t.obj.Find("JMPX"), nullptr);
  EXPECT_NE(t.obj.Find("JMPF"), nullptr);
  EXPECT_EQ(t.out, "");
}

// A token is the branch suffix exactly when it begins with "cw/cd" or
// "ecw/cd" in any case and a space follows: the answer of the folding word
// match with a space as its delimiter, asked here of both words for every
// spelling. A skipped suffix leaves JMPX as the mnemonic; any other token is
// the mnemonic itself and JMPX an unknown operand word that refuses the line.
TEST(TableLoader, BranchSuffixesAreTheFoldingMatchOfEitherWord) {
  const char* const tokens[] = {
      "cw/cd", "CW/CD", "cW/cD", "Cw/Cd", "ecw/cd", "ECW/CD", "eCw/cD", "EcW/Cd",
      "cw/c",  "cw/cdx", "cw/dd", "cx/cd", "cc/cd", "c",     "cwx",    "ew/cd",
      "ecw/c", "ecw/cdd", "eww/cd", "ec",  "e",     "ecx",   "Ecx/cd", "ecw/ce",
      "dw/cd", "wcw/cd", "cw\\cd", "ecw/cd/",
  };
  for (const char* token : tokens) {
    const std::string rest = std::string(token) + " JMPX rel32\r\n";
    bool suffix = false;
    for (const char* word : {"cw/cd", "ecw/cd"}) {
      const char* cursor = rest.c_str();
      suffix = suffix || zav::g_StrUtil.MatchWord(&cursor, word, "\\C ") == 1;
    }
    Loaded t(std::string(kAnchor) + "E9 " + rest);
    AsmMnemonic* jmp = t.obj.Find("JMPX");
    EXPECT_EQ(jmp != nullptr, suffix) << token;
    if (jmp != nullptr) {
      EXPECT_EQ(jmp->FirstForm.X86->OperandCount, 1) << token;
      EXPECT_EQ(jmp->FirstForm.X86->Op1Kind, zav::KindRel) << token;
    }
    EXPECT_NE(t.obj.Find("NOP"), nullptr) << token;
  }
}

// Runs of separators between tokens (spaces, commas, plus signs, line
// feeds and zero bytes, mixed) read as one: each line gives the form its
// plain spelling gives, up to a run that ends at the line's carriage return,
// and the next line is a line of its own.
TEST(TableLoader, RunsOfSeparatorsReadAsOne) {
  const std::string nul(1, '\0');
  const std::string lines[] = {
      "0F AF /r IMUL r32, r/m32\r\n",
      "0F  AF ,/r\n\n IMUL ,, r32 ,  r/m32  \r\n",
      "0F " + nul + nul + " AF +," + nul + "/r " + nul + "IMUL" + nul + "\n" + nul + "r32," + nul + nul +
          "r/m32" + nul + ", \n\r\n",
      "\n \n0F AF /r+ IMUL +r32,+r/m32\r\n",
  };
  for (const std::string& line : lines) {
    Loaded t(std::string(kAnchor) + line + "0F 05 SYSCALLX\r\n", true);
    AsmMnemonic* m = t.obj.Find("IMUL");
    ASSERT_NE(m, nullptr) << line;
    ASSERT_EQ(zav_test::CountForms(m), 1) << line;
    const AsmCmd* f = m->FirstForm.X86;
    EXPECT_EQ(f->OpcodeLength, 2) << line;
    EXPECT_EQ(f->Opcode[1], 0xAF) << line;
    EXPECT_EQ(f->HasModRM, 1) << line;
    EXPECT_EQ(f->RegInOpcode, 0) << line;
    EXPECT_EQ(f->OperandCount, 2) << line;
    EXPECT_EQ(f->Op1Kind, zav::KindReg) << line;
    EXPECT_EQ(f->Op1Size, 32) << line;
    EXPECT_EQ(f->Op2Kind, zav::KindRegMem) << line;
    EXPECT_EQ(f->Op2Size, 32) << line;
    EXPECT_NE(t.obj.Find("SYSCALLX"), nullptr) << line;
    EXPECT_EQ(t.out, "Strings was proceed successful: 3\nString with errors: 0\n") << line;
  }
}

TEST(TableLoader, LineFeedsAloneHaveNoLineEndAndTheTableIsFatal) {
  TableDir dir;
  dir.Write("90 NOP\n0F AF /r IMUL r32, r/m32\n");
  AsmObject obj;
  EXPECT_EXIT(obj.Load(dir.Folder()), testing::ExitedWithCode(1),
              "\\[ASM\\] fatal: the x86 instruction table registers no instruction: .*Asm/instruc2.txt "
              "\\(Asm/instruc2.txt next to the engine\\)");
}

void StdoutToStderr(uint64_t, const char* text, uint64_t n) {
  if (write(2, text, n) != static_cast<ssize_t>(n)) {
  }
}

TEST(TableLoader, LineFeedsAloneReportAtMostOneUnknownOperandsOnLineZero) {
  TableDir dir;
  dir.Write("90 NOP x\n0F AF /r IMUL r64, r/m32\n");
  AsmObject obj;
  EXPECT_EXIT(
      {
        StdoutHook = StdoutToStderr;
        obj.Load(dir.Folder());
      },
      testing::ExitedWithCode(1),
      "^Unknown command operands, string: 0\n\\[ASM\\] fatal: the x86 instruction table "
      "registers no instruction");
}

TEST(TableLoader, ATableWithoutAnyValidLineIsFatal) {
  TableDir dir;
  dir.Write("// only a comment\r\n0f AF /r IMUL r32\r\n");
  AsmObject obj;
  EXPECT_EXIT(obj.Load(dir.Folder()), testing::ExitedWithCode(1), "registers no instruction");
}

TEST(TableLoader, AMissingTableIsFatalWithItsMessage) {
  TableDir dir;  // no file written
  AsmObject obj;
  EXPECT_EXIT(obj.Load(dir.Folder()), testing::ExitedWithCode(1),
              "^\\[ASM\\] fatal: the x86 instruction table is missing: " + dir.path +
                  "/Asm/instruc2.txt \\(Asm/instruc2.txt next to the engine\\)\n$");
}

TEST(TableLoader, TheLastLineWithoutCarriageReturnIsParsedButNotCountedOrRegistered) {
  Loaded t(std::string(kAnchor) + "0F AF /r IMUL r32, r/m32", true);
  AsmMnemonic* m = t.Head();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->Name, "IMUL");  // its form still stands in the list
  EXPECT_EQ(m->FirstForm.X86->OperandCount, 2);
  EXPECT_EQ(t.out, "Strings was proceed successful: 1\nString with errors: 0\n");
}

TEST(TableLoader, AFailedLastLineWithoutCarriageReturnLeavesNothing) {
  Loaded t(std::string(kAnchor) + "0F AF /r IMUL r64");
  EXPECT_STREQ(t.Head()->Name, "NOP");
}

TEST(TableLoader, NulBytesBetweenTokensAreSkippedAndALoneCarriageReturnEndsALine) {
  Loaded t(std::string("90 NOP\r0F AF /r IMUL r32,", 24) + std::string(1, '\0') + "r/m32\r");
  EXPECT_NE(t.obj.Find("NOP"), nullptr);
  AsmMnemonic* m = t.obj.Find("IMUL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FirstForm.X86->OperandCount, 2);
  EXPECT_EQ(m->FirstForm.X86->Op2Kind, zav::KindRegMem);
  EXPECT_EQ(t.out, "");
}

// The rest of a comment line, or of a line refused by an unknown operand
// word, is passed over up to its carriage return alone: zero bytes, line
// feeds and words inside it change nothing, and a last line without one
// ends the text there.
TEST(TableLoader, TheRestOfACommentOrRefusedLineRunsToItsCarriageReturn) {
  const std::string inner = std::string("a") + '\0' + "b\n90 INC\n0F AF /r IMUL r32";
  struct Case {
    std::string text;
    const char* summary;
    const char* present;
    const char* absent;
  } cases[] = {
      {"// " + inner + "\r\n40 INC r32\r\n", "Strings was proceed successful: 3\nString with errors: 0\n",
       "INC", "IMUL"},
      {"01 /r ADD moffs8 " + inner + "\r\n40 INC r32\r\n",
       "Strings was proceed successful: 2\nString with errors: 1\n", "INC", "ADD"},
      {"// " + inner, "Strings was proceed successful: 1\nString with errors: 0\n", "NOP", "IMUL"},
      {"//\r\r40 INC r32\r", "Strings was proceed successful: 4\nString with errors: 0\n", "INC", "IMUL"},
  };
  EngineQuietFlag = 1;
  for (const Case& c : cases) {
    Loaded t(std::string(kAnchor) + c.text, true);
    EXPECT_EQ(t.out, c.summary) << c.text;
    EXPECT_NE(t.obj.Find(c.present), nullptr) << c.text;
    EXPECT_EQ(t.obj.Find(c.absent), nullptr) << c.text;
  }
  EngineQuietFlag = 0;
}

TEST(TableLoader, ACommentIsOnlyAtTheStartOfTheLine) {
  Loaded t(std::string(kAnchor) + "01 /r ADD r/m32 // no comment here\r\n");
  EXPECT_EQ(t.obj.Find("ADD"), nullptr);
  // "//" there is a slash error; the words after it are unknown operands.
  EXPECT_EQ(t.out,
            "Incorrect format in the asm command file, string: 1\n"
            "Unknown command operands, string: 1\n");
}

TEST(TableLoader, TheShippedTableLoadsWithoutComplaint) {
  AsmObject obj;
  obj->tableReport = 1;
  CaptureStdout cap;
  obj.LoadShipped();
  std::string out = cap.Text();
  EXPECT_NE(out.find("String with errors: 0\n"), std::string::npos) << out;
  EXPECT_NE(obj.Find("MOVSD_SSE"), nullptr);
  for (const zav::AsmOpRow& row : zav::AsmOpTable) {
    if (strcmp(row.Mnemonic, "pushad") == 0 || strcmp(row.Mnemonic, "popad") == 0) continue;
    EXPECT_NE(obj.Find(row.Mnemonic), nullptr) << row.Mnemonic;
  }
}

// ---- Loads that follow one another in a process -----------------------------

// The records of an object, oldest first, each with its forms' fields (the
// chain links aside) as bytes.
std::vector<std::string> Records(const AsmObject& obj) {
  std::vector<std::string> out;
  for (const AsmMnemonic* m = obj.a->cmdList; m != nullptr; m = m->Next) {
    std::string r = m->Name;
    const AsmCmd* previous = nullptr;
    for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
      EXPECT_EQ(f->PrevForm, previous) << m->Name;
      AsmCmd plain = *f;
      plain.PrevForm = plain.NextForm = nullptr;
      r += "|" + AsmObject::Hex(reinterpret_cast<const uint8_t*>(&plain), sizeof plain);
      previous = f;
    }
    EXPECT_EQ(m->LastForm, previous) << m->Name;
    out.insert(out.begin(), r);
  }
  return out;
}

// A second load of the same file, into a fresh object, builds the records
// and forms of the first and reports the same counts, the unfinished last
// line's record included.
TEST(TableLoader, AnotherLoadOfTheSameFileGivesTheSameRecordsAndCounts) {
  TableDir dir;
  dir.Write(std::string(kAnchor) + "// comment\r\n01 /r ADD r/m32, r32\r\n03 /r add r32, r/m32\r\n" +
            "D1 /4 SHL r/m32, 1\r\n01 /r ADD r/m32, r32\r\n0F AF /r IMUL r32, r/m32");
  std::vector<std::string> first;
  for (int load = 0; load < 3; ++load) {
    AsmObject obj;
    obj->tableReport = 1;
    CaptureStdout cap;
    obj.Load(dir.Folder());
    EXPECT_EQ(cap.Text(), "Strings was proceed successful: 6\nString with errors: 0\n");
    const std::vector<std::string> records = Records(obj);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4].substr(0, 5), "IMUL|");
    if (load == 0) {
      first = records;
    } else {
      EXPECT_EQ(records, first) << "load " << load;
    }
  }
}

// A file that changed since the last load is read anew, even at the same
// length and in the same place, whether the loads before kept its text alone
// or its records as well (a second load of the same bytes keeps them).
TEST(TableLoader, AChangedFileOfTheSameLengthIsReadAnew) {
  TableDir dir;
  for (const char* opcode : {"AF", "AE", "AF", "AF", "AF", "AE", "AE", "AE", "AF"}) {
    dir.Write(std::string("0F ") + opcode + " /r IMUL r32, r/m32\r\n");
    AsmObject obj;
    obj.Load(dir.Folder());
    ASSERT_NE(obj->cmdList, nullptr);
    EXPECT_EQ(obj->cmdList->FirstForm.X86->Opcode[1], opcode[1] == 'F' ? 0xAF : 0xAE);
  }
}

// A file with a refused line says so at every load.
TEST(TableLoader, EveryLoadOfAFileWithARefusedLineSaysSo) {
  TableDir dir;
  dir.Write(std::string(kAnchor) + "F7 /9 X r/m32\r\n");
  for (int load = 0; load < 2; ++load) {
    AsmObject obj;
    CaptureStdout cap;
    obj.Load(dir.Folder());
    EXPECT_EQ(cap.Text(), "Incorrect format in the asm command file, string: 1\n") << "load " << load;
    EXPECT_STREQ(obj->cmdList->Name, "NOP");
  }
}

// The forms and records of every load, a failed line's among them, go back
// with the release: after a first round (which leaves the heaps' own pages
// in use), each round ends with the pages in use of its start, and builds
// the same records.
TEST(TableLoader, TheReleaseGivesBackWhatEveryLoadMade) {
  TableDir dir;
  std::string text(kAnchor);
  for (int i = 0; i < 300; ++i) text += "01 /r ADD r/m32, r32\r\nF7 /9 X r/m32\r\n03 /r add r32, r/m32\r\n";
  dir.Write(text);
  std::vector<std::string> first;
  for (int round = 0; round < 3; ++round) {
    AsmObject obj;
    const uint64_t before = PgAllocated;
    CaptureStdout cap;
    obj.Load(dir.Folder());
    obj.Load(dir.Folder());  // the second load lengthens the head's chain
    const std::vector<std::string> records = Records(obj);
    if (round == 0) first = records;
    EXPECT_EQ(records, first);
    zav::ReleaseX86Table(obj.a);
    EXPECT_EQ(obj->cmdList, nullptr);
    if (round > 0) {
      EXPECT_EQ(PgAllocated, before) << "round " << round;
    }
  }
}

// ---- Operand words ----------------------------------------------------------

struct Words {
  AsmCmd f{};
  bool ok = true;
  Words(std::initializer_list<const char*> words, int64_t regInOpcode = 0) {
    f.RegInOpcode = regInOpcode;
    for (const char* w : words) ok = ok && zav::x64::ClassifyOperandWord(&f, w);
  }
};

TEST(OperandWords, ThreeOperandMultiply) {
  Words w({"r32", "r/m32", "imm8"});
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.f.OperandCount, 3);
  EXPECT_EQ(w.f.Op1Kind, zav::KindReg);
  EXPECT_EQ(w.f.Op1Size, 32);
  EXPECT_EQ(w.f.Op2Kind, zav::KindRegMem);  // imm8 found slot 2 taken
  EXPECT_EQ(w.f.Op2Size, 8);                // but wrote its size
  EXPECT_EQ(w.f.ImmSize, 8);
  EXPECT_EQ(w.f.HasModRM, 1);
}

TEST(OperandWords, FpuStackWords) {
  Words a({"ST(i)", "ST(0)"});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.f.OperandCount, 1);
  EXPECT_EQ(a.f.Op1Kind, zav::KindFpuReg);
  EXPECT_EQ(a.f.St0Position, 1);
  Words b({"ST(0)", "ST(i)"});
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.f.St0Position, 2);
  EXPECT_EQ(b.f.Op1Kind, zav::KindFpuReg);
  EXPECT_EQ(b.f.OperandCount, 1);
  Words c({"m32real", "ST(i)"});
  EXPECT_FALSE(c.ok);
}

TEST(OperandWords, CaseIsIgnoredAndUnknownWordsFail) {
  Words a({"R/M8", "IMM8"});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.f.Op1Kind, zav::KindRegMem);
  EXPECT_EQ(a.f.Op2Kind, zav::KindImm);
  // The last rows differ from a notation only in the case bit of a byte
  // that is no letter ('/' and 0x0F, '8' and 0x18, '(' and 0x08, ':' and 0x1A).
  for (const char* bad : {"moffs8", "r64", "imm64", "r/m64", "1a", "st(8)", "r\x0Fm32", "imm\x18",
                          "r\x18", "ST\x08i)", "m16\x1A" "16", "xmm2\x0Fm128"}) {
    AsmCmd f{};
    EXPECT_FALSE(zav::x64::ClassifyOperandWord(&f, bad)) << bad;
  }
}

TEST(OperandWords, LiteralNumbers) {
  Words a({"3"});
  EXPECT_EQ(a.f.Op1Kind, zav::KindImm);
  EXPECT_EQ(a.f.HasFixedImm, 1);
  EXPECT_EQ(a.f.FixedImm, 3);
  Words b({"r/m32", "1"});
  EXPECT_EQ(b.f.Op2Kind, zav::KindImm);
  EXPECT_EQ(b.f.FixedImm, 1);
  EXPECT_EQ(b.f.Op2Size, 0);  // a literal records no size
  Words c({"010"});
  EXPECT_EQ(c.f.FixedImm, 8);  // a leading 0 reads octal
}

TEST(OperandWords, RegisterSuffixAndModrmRules) {
  Words plus({"r32"}, 1);
  EXPECT_EQ(plus.f.HasModRM, 0);
  Words plain({"r32"});
  EXPECT_EQ(plain.f.HasModRM, 1);
  Words mmx({"mm", "mm/m64"}, 1);  // the second word follows a fitting slot 1
  EXPECT_EQ(mmx.f.HasModRM, 1);
  Words xmm({"xmm1"}, 1);
  EXPECT_EQ(xmm.f.HasModRM, 0);
}

TEST(OperandWords, KindsSizesAndFixedRegisters) {
  struct Case {
    const char* word;
    int64_t kind, size;
    int fixed;  // -1: no fixed register
  };
  const Case cases[] = {
      {"al", 3, 8, 0},        {"ax", 3, 16, 0},         {"eax", 3, 32, 0},      {"dl", 3, 8, 2},
      {"edx", 3, 32, 2},      {"cl", 3, 8, 1},          {"ecx", 3, 32, 1},      {"GS", 4, 0, 5},
      {"ES", 4, 0, 0},        {"rel8", 10, 8, -1},      {"rel16", 10, 16, -1},  {"rel32", 10, 32, -1},
      {"rel16/32", 10, 32, -1}, {"m16:16", 11, 1, -1},  {"m16:32", 11, 2, -1},  {"mm", 7, 64, -1},
      {"mm1", 8, 64, -1},     {"mm/m64", 8, 64, -1},    {"xmm", 14, 64, -1},    {"xmm1", 14, 128, -1},
      {"xmm2", 14, 128, -1},  {"xmm/m32", 15, 32, -1},  {"xmm/m64", 15, 64, -1}, {"xmm2/m32", 15, 32, -1},
      {"xmm2/m128", 15, 128, -1}, {"m8", 16, 8, -1},    {"m16", 16, 16, -1},    {"m128", 16, 128, -1},
      {"m16int", 16, 16, -1}, {"m80int", 16, 80, -1},   {"m32real", 13, 32, -1}, {"m80real", 13, 80, -1},
      {"sreg", 4, 0, -1},     {"DR0-DR7", 5, 32, -1},   {"CR3", 6, 32, -1},
  };
  for (const Case& c : cases) {
    AsmCmd f{};
    ASSERT_TRUE(zav::x64::ClassifyOperandWord(&f, c.word)) << c.word;
    EXPECT_EQ(f.Op1Kind, c.kind) << c.word;
    EXPECT_EQ(f.Op1Size, c.size) << c.word;
    EXPECT_EQ(f.OperandCount, 1) << c.word;
    if (c.fixed >= 0) {
      EXPECT_EQ(f.HasFixedReg, 1) << c.word;
      EXPECT_EQ(f.FixedReg, c.fixed) << c.word;
    }
  }
  AsmCmd cr{};
  zav::x64::ClassifyOperandWord(&cr, "CR3");
  EXPECT_EQ(cr.HasFixedReg, 0);
  EXPECT_EQ(cr.FixedReg, 3);
  Words far({"ptr16:32"});
  EXPECT_EQ(far.f.OperandCount, 2);
  EXPECT_EQ(far.f.Op1Kind, zav::KindFarImm);
  EXPECT_EQ(far.f.Op2Kind, zav::KindImm);
  EXPECT_EQ(far.f.Op1Size, 16);
  Words mm2({"mm2"});
  EXPECT_EQ(mm2.f.Op2Kind, zav::KindMmxMem);  // always slot 2
  Words m8({"r8", "m8"});
  EXPECT_EQ(m8.f.Op1Kind, zav::KindMem);  // always slot 1
  EXPECT_EQ(m8.f.OperandCount, 2);
}

}  // namespace

// Names are compared as the text layer's folding whole-word match compares
// them, also where the first letters differ or are not ASCII.
TEST(OperandWords, NamesCompareAsTheFoldingWholeWordMatch) {
  const char* const kNames[] = {"mov",  "MOV",  "Mov",   "movs", "mo",    "add",  "ADD",   "",
                                "a",    "A",    "[",     "{",    "@",     "`",    "\xD0\x90", "\xD1\x90",
                                "\xD0\xB0", "\xC3\xA9", "x\xD0\x90", "X\xD1\x90", "movsd_sse", "MOVSD_SSE"};
  for (const char* a : kNames) {
    for (const char* b : kNames) {
      const char* cursor = a;
      const bool expected = zav::g_StrUtil.MatchWord(&cursor, b, zav::kMatchWordFold) == 1;
      EXPECT_EQ(zav::x64::SameNameFold(a, b), expected) << "'" << a << "' and '" << b << "'";
    }
  }
  EXPECT_FALSE(zav::x64::SameNameFold(nullptr, "mov"));
  EXPECT_FALSE(zav::x64::SameNameFold("mov", nullptr));
}

// Every notation of the table is known whatever the case of its letters,
// and gives the same form in each: first after no word, then behind an r/m32
// (so that the words that fill slot 2 are met there too; ST(i) is known
// only as a first word).
TEST(OperandWords, EveryNotationIsKnownInEitherCase) {
  const char* const kNotations[] = {
      "imm8",    "imm16",    "imm32",   "r8",      "r16",      "r32",     "r/m8",     "r/m16",
      "r/m32",   "al",       "ax",      "eax",     "dl",       "dx",      "edx",      "cl",
      "cx",      "ecx",      "ES",      "CS",      "SS",       "DS",      "FS",       "GS",
      "rel8",    "rel16",    "rel32",   "rel16/32", "m16:16",  "m16:32",  "ptr16:16", "ptr16:32",
      "ST(i)",   "ST(0)",    "mm",      "mm1",     "mm2",      "mm2/m64", "mm/m64",   "xmm",
      "xmm1",    "xmm2",     "xmm/m32", "xmm/m64", "xmm2/m32", "xmm2/m64", "xmm2/m128", "m8",
      "m16",     "m32",      "m64",     "m128",    "m16int",   "m32int",  "m64int",   "m80int",
      "m32real", "m64real",  "m80real", "sreg",    "DR0-DR7",  "CR0",     "CR1",      "CR2",
      "CR3",     "CR4",      "1",       "3",
  };
  auto cased = [](const char* w, bool upper) {
    std::string s(w);
    for (char& ch : s) {
      if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return s;
  };
  for (bool behind : {false, true}) {
    for (const char* w : kNotations) {
      AsmCmd forms[3] = {};
      const std::string spellings[3] = {w, cased(w, false), cased(w, true)};
      for (int k = 0; k < 3; ++k) {
        if (behind) {
          ASSERT_TRUE(zav::x64::ClassifyOperandWord(&forms[k], "r/m32"));
        }
        const bool known = !(behind && std::string(w) == "ST(i)");
        EXPECT_EQ(zav::x64::ClassifyOperandWord(&forms[k], spellings[k].c_str()), known)
            << spellings[k] << (behind ? " behind r/m32" : "");
      }
      for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(memcmp(&forms[0], &forms[k], sizeof(AsmCmd)), 0)
            << w << " and " << spellings[k] << (behind ? " behind r/m32" : "");
      }
    }
  }
}
