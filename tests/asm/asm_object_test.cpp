// The start-up of the assembler object on a compiler's scanner record: the
// parser, the owner and its contexts, the keyword table of each target, the
// mnemonics of the instruction table, and the reports through the record.
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>

#include "asm/detail/handlers.h"
#include "asm_test_util.h"
#include "emit_rows.h"

namespace {

using zav::IrpNode;
using zav::TAsmBinZAV;
using zav::TSyntax;

// Builds a scanner record and an assembler object by hand, runs the object's start-up, and then
// reads what the start-up left on the record. Started does the setup in the order the start-up
// depends on, Find and HasComment search the record's lists for nodes of the assembler's owner,
// and H brings handlers to one type for comparing. Target 0 gives the x86 set and target 1 the
// AArch64 set. Some cases go further and scan text, report messages, evaluate an expression, emit
// an instruction or let the process end over a missing table.
TSyntax* NewScanner() {
  const int64_t pages = (sizeof(TSyntax) + 16383) / 16384;
  auto* s = static_cast<TSyntax*>(PgMemoryAlloc(pages));
  std::memset(static_cast<void*>(s), 0, sizeof(TSyntax));
  zav::InitSyntax(s);
  return s;
}

// An assembler object made as the compiler makes it: one zero-filled page,
// the scanner record and the target set, then the start-up.
struct Started {
  TSyntax* s;
  TAsmBinZAV* a;
  uint64_t compilerOwner;
  explicit Started(int64_t target) {
    s = NewScanner();
    // Read before Init, which selects the assembler's own owner on the same record. Read
    // afterwards, it would equal a->owner and the comparison of the two would mean nothing.
    compilerOwner = s->currentOwner;
    a = static_cast<TAsmBinZAV*>(PgMemoryAlloc(1));
    // Both fields must be set before Init: without a scanner record it makes no keywords, and the
    // target decides which register set it makes.
    a->syntax = s;
    a->target = target;
    // Init loads the instruction table from this folder and ends the process when the table is
    // missing, so the folder has to be set first.
    SetExeDir(ZAV_DATA_DIR "/");
    a->Init();
  }
  // The newest node of the owner with exactly this text.
  IrpNode* Find(const char* text, uint64_t owner = 0) const {
    // Owner numbers start at 1, which leaves 0 free to stand for the assembler's own owner.
    if (owner == 0) owner = a->owner;
    // Keywords are bucketed by their first byte; the cast keeps a char above 127 from becoming a
    // negative index. strcmp is exact, so "eax" is found and "EAX" is not, even though the scanner
    // itself ignores case.
    for (IrpNode* n = s->buckets[static_cast<uint8_t>(text[0])].head; n != nullptr; n = n->nextNode) {
      if (n->owner == owner && strcmp(n->keywordText, text) == 0) return n;
    }
    return nullptr;
  }
  // Comment keywords hang on a list of their own that Find never visits. Owner, text and handler
  // must all match, so a node with the right text but another handler does not count.
  bool HasComment(const char* text, zav::ScanHandler handler) const {
    for (IrpNode* n = s->commentKeywords; n != nullptr; n = n->nextNode) {
      if (n->owner == a->owner && strcmp(n->keywordText, text) == 0 &&
          n->handler == reinterpret_cast<zav::AnyHandler>(handler)) {
        return true;
      }
    }
    return false;
  }
};

// Nodes store their handler as an AnyHandler, so a handler has to be cast to that type before the
// two can be compared or assigned.
template <typename F>
zav::AnyHandler H(F f) {
  return reinterpret_cast<zav::AnyHandler>(f);
}

TEST(AsmStartUp, StateAfterTheStartUp) {
  Started st(0);
  TAsmBinZAV* a = st.a;
  EXPECT_NE(a->parser, nullptr);
  EXPECT_NE(a->instrBuf, nullptr);
  EXPECT_EQ(a->outPtr, a->instrBuf);
  EXPECT_NE(a->owner, 0u);
  EXPECT_NE(a->owner, st.compilerOwner);
  EXPECT_EQ(st.s->currentOwner, a->owner);  // the assembler's owner stays selected
  EXPECT_EQ(st.s->receiver, a);
  EXPECT_EQ(st.s->caseInsensitive, 1);
  EXPECT_EQ(a->segOverride, 0xFF);
  // The page starts zero-filled, so a -1 here can only come from the start-up. Nothing in Started
  // resets the operands separately.
  EXPECT_EQ(a->regA, -1);
  EXPECT_EQ(a->regB, -1);
  EXPECT_EQ(a->baseCode, -1);
  EXPECT_EQ(a->indexCode, -1);
  EXPECT_EQ(a->scale, -1);
  EXPECT_EQ(a->b32, 1);
  EXPECT_EQ(a->procScopes, 1);
  // 34 contexts, made in order on the record
  for (int i = 1; i < zav::kAsmContextCount; ++i) EXPECT_GT(a->contexts[i], a->contexts[i - 1]);
  EXPECT_GT(a->contexts[0], 3u);
  // The number of this context equals the record's context count, so it is the highest one after
  // the start-up.
  EXPECT_EQ(a->contexts[zav::AsmCtxArmImmediate], st.s->contextCount);
}

TEST(AsmStartUp, TheKeywordsOfBothSets) {
  Started st(0);
  // The expected handlers come from the table itself, so the loop proves that its rows reach the
  // record but not that a row names the right handler. The three literal checks after it cover
  // that for "[", "//" and "|".
  for (const zav::AsmKeyword& k : zav::kAsmKeywordsBoth) {
    IrpNode* n = st.Find(k.text);
    ASSERT_NE(n, nullptr) << k.text;
    EXPECT_EQ(n->handler, H(k.handler)) << k.text;
  }
  EXPECT_EQ(st.Find("[")->handler, H(&zav::OnAsmLeftSBracket));
  EXPECT_EQ(st.Find("//")->handler, H(&zav::OnAsmLineComment));
  EXPECT_EQ(st.Find("|")->handler, H(&zav::OnAsmOr));
  EXPECT_TRUE(st.HasComment("\r", &zav::OnAsmCommentLineEnd));
  EXPECT_TRUE(st.HasComment("\n", &zav::OnAsmCommentLineEnd));
  EXPECT_TRUE(st.HasComment("'", &zav::OnAsmQuote));
  // Owner numbers are one-based and the owners array is zero-based: owner 1 sits in owners[0].
  const zav::SyntaxOwner& o = st.s->owners[st.a->owner - 1];
  ASSERT_NE(o.wordHook, nullptr);
  EXPECT_EQ(o.wordHook->handler, H(&zav::OnAsmName));
  bool label = false;
  // The word hooks form one list for the whole record, so a hit needs the assembler's owner as
  // well as the label handler.
  for (IrpNode* n = st.s->wordHooks; n != nullptr; n = n->nextNode) {
    label = label || (n->owner == st.a->owner && n->handler == H(&zav::OnAsmLabelName));
  }
  EXPECT_TRUE(label);
}

TEST(AsmStartUp, TheX86SetAndItsRegisterCodes) {
  Started st(0);
  struct Reg {
    const char* text;
    uint64_t payload;
    zav::ScanHandler handler;
  };
  // General register payloads join a width bit with a code: 0x800, 0x1000, 0x2000 and 0x4000 for
  // 8, 16, 32 and 64 bits, so edi is 0x2000 + 7. The codes of r8 to r15 run from 0x14 to 0x1B, not
  // from 8 to 15. Segment registers have their own order too: CS is 0 and ES is 3, whereas the x86
  // encoding has ES as 0 and CS as 1.
  const Reg regs[] = {
      {"al", 0x800, &zav::OnAsmGpReg},    {"bh", 0x807, &zav::OnAsmGpReg},
      {"ax", 0x1000, &zav::OnAsmGpReg},   {"sp", 0x1004, &zav::OnAsmGpReg},
      {"eax", 0x2000, &zav::OnAsmGpReg},  {"edi", 0x2007, &zav::OnAsmGpReg},
      {"rax", 0x4000, &zav::OnAsmGpReg},  {"rsp", 0x4004, &zav::OnAsmGpReg},
      {"r8", 0x4014, &zav::OnAsmGpReg},   {"r15", 0x401B, &zav::OnAsmGpReg},
      {"CS", 0, &zav::OnAsmSegReg},       {"ES", 3, &zav::OnAsmSegReg},
      {"GS", 5, &zav::OnAsmSegReg},       {"CR0", 0, &zav::OnAsmCtrlReg},
      {"CR2", 2, &zav::OnAsmCtrlReg},     {"CR4", 4, &zav::OnAsmCtrlReg},
      {"DR7", 7, &zav::OnAsmDebugReg},    {"mm3", 3, &zav::OnAsmMmxReg},
      {"xmm7", 7, &zav::OnAsmXmmReg},     {"ST", 0, &zav::OnAsmFpuST},
      {"REP", 0, &zav::OnAsmRep},         {"REPZ", 0, &zav::OnAsmRepe},
      {"REPNZ", 0, &zav::OnAsmRepne},     {"far", 0, &zav::OnAsmFar},
      {"\r", 0, &zav::OnAsmLineEnd},      {"\n", 0, &zav::OnAsmLineEnd},
  };
  for (const Reg& r : regs) {
    IrpNode* n = st.Find(r.text);
    ASSERT_NE(n, nullptr) << r.text;
    EXPECT_EQ(n->payload, r.payload) << r.text;
    EXPECT_EQ(n->handler, H(r.handler)) << r.text;
  }
  // "x0" and "#" belong to the AArch64 set and must not leak into this one. "EAX" is absent
  // because registers are stored in one spelling and Find compares exactly.
  for (const char* absent : {"CR1", "r8d", "spl", "xmm8", "x0", "#", "EAX"}) {
    EXPECT_EQ(st.Find(absent), nullptr) << absent;
  }
  bool number = false;
  for (IrpNode* n = st.s->numberHooks; n != nullptr; n = n->nextNode) {
    number = number || (n->owner == st.a->owner && n->handler == H(&zav::OnAsmNumber));
  }
  EXPECT_TRUE(number);
}

TEST(AsmStartUp, TheArmSet) {
  Started st(1);
  struct Reg {
    const char* text;
    uint64_t payload;
    zav::ScanHandler handler;
  };
  // Several names share a payload, and the handler tells them apart: sp and xzr are both 31, but
  // sp goes to OnArmSp and xzr to OnArmXReg. lr, r30 and x30 are plain aliases with the same
  // handler and the payload 30.
  const Reg regs[] = {
      {"sp", 31, &zav::OnArmSp},        {"x0", 0, &zav::OnArmXReg},       {"x30", 30, &zav::OnArmXReg},
      {"w30", 30, &zav::OnArmWReg},     {"d31", 31, &zav::OnArmDReg},     {"xzr", 31, &zav::OnArmXReg},
      {"wzr", 31, &zav::OnArmWReg},     {"lr", 30, &zav::OnArmXReg},      {"fp", 29, &zav::OnArmXReg},
      {"tpidr_el0", 0, &zav::OnArmTpidr}, {"r30", 30, &zav::OnArmXReg},   {"v31", 31, &zav::OnArmVReg},
      {"v0", 0, &zav::OnArmVReg},       {"lsl", 0, &zav::OnArmLsl},       {"!", 0, &zav::OnArmBang},
      {"#", 0, &zav::OnArmHash},        {"\r", 0, &zav::OnArmLineEnd},
  };
  for (const Reg& r : regs) {
    IrpNode* n = st.Find(r.text);
    // lsl is also a mnemonic of the table, whose keyword is the newer one
    while (n != nullptr && n->handler != H(r.handler)) {
      // Find returns the newest node, so for "lsl" the walk steps past the mnemonic and on to the
      // next node of the same owner and text. When none has the wanted handler, n ends as null and
      // the assertion below fails.
      n = n->nextNode;
      while (n != nullptr && (n->owner != st.a->owner || strcmp(n->keywordText, r.text) != 0)) n = n->nextNode;
    }
    ASSERT_NE(n, nullptr) << r.text;
    EXPECT_EQ(n->payload, r.payload) << r.text;
  }
  // Number 31 has no x, w or r name, as it is reached through sp, xzr and wzr; v registers do go
  // up to v31.
  for (const char* absent : {"x31", "w31", "r31", "v32", "eax", "rax", "ST"}) {
    EXPECT_EQ(st.Find(absent), nullptr) << absent;
  }
  // the shipped AArch64 table's mnemonics and condition variants
  ASSERT_NE(st.a->cmdList, nullptr);
  for (const char* name : {"ldr", "stp", "b.", "b.ne", "b.al", "csel", "mrs", "lsl"}) {
    IrpNode* n = st.Find(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->handler, H(&zav::OnAsmCommand)) << name;
  }
}

TEST(AsmStartUp, MnemonicsAreKeywordsInBothFirstLetterCases) {
  Started st(0);
  // Buckets are chosen by the first byte, so a mnemonic needs one node under 'M' and one under
  // 'm'. The remaining letters keep the table's case, hence "mOV".
  IrpNode* upper = st.Find("MOV");
  IrpNode* lower = st.Find("mOV");
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(upper->handler, H(&zav::OnAsmCommand));
  // The payload is the address of the AsmMnemonic, so equal payloads mean that both spellings lead
  // to the same record.
  EXPECT_EQ(upper->payload, lower->payload);
  auto* mov = reinterpret_cast<zav::AsmMnemonic*>(upper->payload);
  EXPECT_STREQ(mov->Name, "MOV");
  // the string aliases share the chain of their base
  IrpNode* movsq = st.Find("movsq");
  IrpNode* Movsq = st.Find("Movsq");
  ASSERT_NE(movsq, nullptr);
  ASSERT_NE(Movsq, nullptr);
  auto* alias = reinterpret_cast<zav::AsmMnemonic*>(movsq->payload);
  auto* movsd = reinterpret_cast<zav::AsmMnemonic*>(st.Find("MOVSD")->payload);
  EXPECT_EQ(alias->FirstForm.X86, movsd->FirstForm.X86);
  EXPECT_EQ(alias->LastForm, movsd->LastForm);
  for (const char* name : {"stosq", "lodsq", "scasq", "cmpsq"}) EXPECT_NE(st.Find(name), nullptr);
}

TEST(AsmStartUp, TheScannerFindsMnemonicsInAnyCase) {
  Started st(0);
  // Static, because the replacement handler must be a captureless lambda to become a plain
  // function pointer, and such a lambda can still reach a static local.
  static zav::AsmMnemonic* seen;
  seen = nullptr;
  // a handler in place of the statement parser, for this scan only
  for (unsigned char first : {'M', 'm'}) {
    // Both buckets are patched: "mov" and "mOv" are looked up under 'm', "MOV" and "Mov" under
    // 'M'.
    for (IrpNode* n = st.s->buckets[first].head; n != nullptr; n = n->nextNode) {
      if (n->owner == st.a->owner && strcasecmp(n->keywordText, "MOV") == 0) {
        n->handler = H(+[](TSyntax*, IrpNode* node) -> int64_t {
          seen = reinterpret_cast<zav::AsmMnemonic*>(node->payload);
          return zav::ScanDone;
        });
      }
    }
  }
  for (const char* text : {"MOV", "mov", "mOv", "Mov"}) {
    // Cleared for each spelling, so that a hit from the previous one cannot pass for this one.
    seen = nullptr;
    std::string buffer = std::string(text) + " ";
    zav::SetScanBuf(st.s, buffer.data(), buffer.size());
    zav::ExecuteScan(st.s);
    ASSERT_NE(seen, nullptr) << text;
    EXPECT_STREQ(seen->Name, "MOV") << text;
  }
}

TEST(AsmStartUp, ReportsGoThroughTheScannerRecord) {
  Started st(0);
  st.s->printMessages = 1;
  st.s->fileName = "t.zav";
  // The counters are global and may already be above zero from earlier cases, so the checks
  // compare against these starting values.
  uint64_t errors = zav::g_ScannerCounters.syntaxErrorCount;
  uint64_t warnings = zav::g_ScannerCounters.syntaxWarningCount;
  zav_test::CaptureStdout cap;
  zav::AsmError(st.a, "Invalid indexing mode");
  zav::AsmWarning(st.a, "Displacement overflow 16-bit limit of address");
  std::string out = cap.Text();
  EXPECT_EQ(zav::g_ScannerCounters.syntaxErrorCount, errors + 1);
  EXPECT_EQ(zav::g_ScannerCounters.syntaxWarningCount, warnings + 1);
  EXPECT_NE(out.find("Error: Invalid indexing mode, String: "), std::string::npos) << out;
  EXPECT_NE(out.find("Warning: Displacement overflow 16-bit limit of address, File: t.zav"),
            std::string::npos)
      << out;
}

TEST(AsmStartUp, TheParserIsATAsmParserOnItsOwnRecord) {
  Started st(0);
  zav::TAsmParser* p = st.a->parser;
  EXPECT_NE(p->scanner, st.s);
  EXPECT_EQ(p->constructed, 1);
  zav::AsmExprItem* item = p->NewItem();
  ASSERT_NE(item, nullptr);
  // The item is filled in by hand instead of by a scan, so its value and both kind fields are set
  // here. EvalAsmExpression then finds it without being handed it, because NewItem puts it on the
  // parser's list.
  item->value = 41;
  item->base.kind = item->base.parsedKind = zav::KindValue;
  int64_t out = 0;
  ASSERT_EQ(zav::EvalAsmExpression(p, &out), 1);
  EXPECT_EQ(out, 41);
  p->FreeItems();
}

TEST(AsmStartUp, WithoutAScannerRecordNoKeywordsAreMade) {
  auto* a = static_cast<TAsmBinZAV*>(PgMemoryAlloc(1));
  SetExeDir(ZAV_DATA_DIR "/");
  a->Init();
  EXPECT_NE(a->parser, nullptr);
  EXPECT_NE(a->cmdList, nullptr);
  EXPECT_EQ(a->owner, 0u);
  EXPECT_EQ(a->b32, 1);
  a->numOper = 2;
  a->reg1 = zav_test::RAX;
  a->reg2 = zav_test::RCX;
  ASSERT_EQ(zav::AsmEmit(a, zav::OpMov), 1);
  // 48 is REX.W for 64-bit operands, 89 is the store form of MOV, and C8 is 11 001 000 in binary:
  // register mode, source rcx (1), destination rax (0).
  EXPECT_EQ(zav_test::AsmObject::Hex(a->instrBuf, a->byteCount), "48 89 C8");
}

TEST(AsmStartUp, TheTableIsStillFatalWhenMissing) {
  TSyntax* s = NewScanner();
  auto* a = static_cast<TAsmBinZAV*>(PgMemoryAlloc(1));
  a->syntax = s;
  zav_test::TableDir dir;
  SetExeDir(dir.Folder().c_str());
  // EXPECT_EXIT runs Init in a child process, so the exit does not end the test program; the
  // pattern is matched against the child's standard error.
  EXPECT_EXIT(a->Init(), testing::ExitedWithCode(1),
              "\\[ASM\\] fatal: the x86 instruction table is missing: ");
}

}  // namespace
