// The form index of the x86 encoder: matching through the index must give
// what the walk over every form of the chain gives, for every instruction,
// refusals and their messages included; and an index never outlives the
// chain it was built from.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "asm/detail/x64.h"
#include "asm_rows.h"
#include "asm_state.h"
#include "asm_test_util.h"
#include "emit_rows.h"

namespace {

using zav_test::AsmObject;
using zav_test::CaptureStderr;
using zav_test::CaptureStdout;

// What a caller can see of one encoding: the result, the bytes, the
// messages, and the working state that a refusal leaves behind.
struct Outcome {
  int64_t result;
  std::string bytes, messages;
  std::vector<int64_t> state;
  bool operator==(const Outcome& o) const {
    return result == o.result && bytes == o.bytes && messages == o.messages && state == o.state;
  }
};

std::string Describe(const Outcome& o) {
  std::string s = "result " + std::to_string(o.result) + " [" + o.bytes + "] \"" + o.messages + "\" state";
  for (int64_t v : o.state) s += " " + std::to_string(v);
  return s;
}

Outcome Capture(AsmObject& obj, int64_t result, const std::string& messages) {
  zav::TAsmBinZAV* a = obj.a;
  return {result,
          result == 1 ? obj.Bytes() : "",
          messages,
          {a->byteCount, a->locCounter, a->opA, a->opB, a->numOper, a->opSize, a->szA, a->szB,
           a->bOp66, a->bAddr67, a->bModRM, a->bSIB, a->modReg, a->modRm, a->modMod, a->sibByte,
           a->dispSize, a->valA, a->valB, a->bValA, a->bImm, a->regA, a->regB, a->rexSize, a->bWP,
           a->PtrSz}};
}

// Fails for every case whose two outcomes differ (the first 20 shown, named
// by name) and gives the number of cases encoded.
int CompareOutcomes(const std::vector<Outcome>& indexed, const std::vector<Outcome>& walking,
                    const std::function<std::string(size_t)>& name) {
  EXPECT_EQ(indexed.size(), walking.size());
  int encoded = 0, mismatches = 0;
  for (size_t i = 0; i < indexed.size() && i < walking.size(); ++i) {
    if (indexed[i].result == 1) ++encoded;
    if (indexed[i] == walking[i]) continue;
    if (++mismatches <= 20) {
      ADD_FAILURE() << name(i) << ", case " << i << "\n  index: " << Describe(indexed[i])
                    << "\n  walk:  " << Describe(walking[i]);
    }
  }
  EXPECT_EQ(mismatches, 0);
  return encoded;
}

// Two objects over the shipped table, one matching through the index and
// one walking the chains; each case runs on both.
struct Pair {
  AsmObject indexed, walking;
  Pair() {
    indexed.LoadShipped();
    walking.LoadShipped();
    zav::x64::SetFormIndexWalk(walking.a, true);
  }
};

// The operand spellings of the assembler-language cases: registers of every
// size and class, memory with and without size words and at the bases that
// need SIB bytes or displacements, immediates at the edges of the widths
// and of the short jump.
const char* const kOperands[] = {
    "al",        "cl",         "ax",         "cx",       "eax",      "ecx",      "edx",
    "rax",       "rcx",        "r9",         "r10d",     "r11w",     "r12b",     "[rax]",
    "byte ptr [rbx]", "word ptr [rcx + 8]", "dword ptr [rsp]", "qword ptr [rbp - 8]",
    "tbyte ptr [rax]", "[r12 + r13*2 + 0x100]", "[rip + 64]", "0",  "1",  "3",
    "127",       "200",        "254",        "255",      "300",      "0x1234",   "70000",
    "-1",        "-200",       "0x12345678", "qword ptr 5", "word ptr 7", "xmm1",   "xmm9",
    "mm0",       "mm3",        "st(0)",      "st(3)",    "fs",       "gs",
};
// Second operands: one of each kind and size, and the immediates whose
// widths and ranges the rules tell apart.
const char* const kSeconds[] = {
    "cl",  "cx",   "ecx",   "rcx", "r10d", "r12b", "[rax]", "byte ptr [rbx]", "word ptr [rcx + 8]",
    "dword ptr [rsp]", "qword ptr [rbp - 8]", "[rip + 64]", "1", "3", "200", "300", "70000", "-1",
    "0x12345678", "xmm9", "mm3", "st(0)", "st(3)", "fs",
};
const char* const kThirds[] = {"5", "300", "70000"};

std::vector<std::string> AsmTexts(const std::string& mnemonic) {
  std::vector<std::string> texts{mnemonic};
  for (const char* a : kOperands) {
    texts.push_back(mnemonic + " " + a);
    for (const char* b : kSeconds) texts.push_back(mnemonic + " " + a + ", " + b);
  }
  for (const char* a : {"eax", "rax", "r9"}) {
    for (const char* b : {"ecx", "[rbx]", "qword ptr [rbp - 8]"}) {
      for (const char* c : kThirds) texts.push_back(mnemonic + " " + a + ", " + b + ", " + c);
    }
  }
  return texts;
}

Outcome EncodeText(AsmObject& obj, const zav_test::AsmState& st, bool relative) {
  zav_test::ApplyAsm(obj.a, st);
  obj->bRel = relative ? 1 : 0;
  CaptureStdout cap;
  int64_t r = zav::EncodeX86(obj.a, obj.Find(st.mnemonic.c_str()), zav_test::ClassOf(st.mnemonic));
  return Capture(obj, r, cap.Text());
}

// Every mnemonic of the table with every operand shape above, as the
// assembler language hands it over (relative targets counted from the
// instruction or not), through the index and by the walk. The diagnostic
// lines on the error stream are compared as a whole.
TEST(FormIndex, AssemblerInstructionsMatchTheChainWalk) {
  Pair p;
  std::set<std::string> mnemonics;
  for (zav::AsmMnemonic* m = p.indexed->cmdList; m != nullptr; m = m->Next) {
    mnemonics.insert(zav_test::detail::Lower(m->Name));
  }
  // A relative target counts from the instruction only where an operand
  // carries a value: one operand, or none.
  struct Case {
    zav_test::AsmState st;
    bool relative;
  };
  std::vector<Case> cases;
  for (const std::string& m : mnemonics) {
    for (const std::string& text : AsmTexts(m)) {
      zav_test::AsmState st = zav_test::ParseAsm(text);
      if (!st.ok) continue;
      cases.push_back({st, false});
      if (st.numOper <= 1) cases.push_back({st, true});
    }
  }
  ASSERT_GT(cases.size(), 100000u);
  std::vector<Outcome> indexed, walking;
  std::string indexedErr, walkingErr;
  for (int pass = 0; pass < 2; ++pass) {
    CaptureStderr err;
    for (const Case& c : cases) {
      (pass == 0 ? indexed : walking).push_back(EncodeText(pass == 0 ? p.indexed : p.walking, c.st, c.relative));
    }
    (pass == 0 ? indexedErr : walkingErr) = err.Text();
  }
  const int encoded = CompareOutcomes(indexed, walking, [&](size_t i) {
    return cases[i].st.mnemonic + (cases[i].relative ? " (relative)" : "");
  });
  EXPECT_GT(encoded, 5000);
  EXPECT_TRUE(indexedErr == walkingErr) << "the error streams differ";
  // refusals go through the error reporter only
  EXPECT_EQ(indexedErr, "");
}

// Requests of the code generators: every table operation with registers,
// memory operands, immediates at the edges of the widths, size words and
// 32-bit operations, through AsmEmit.
TEST(FormIndex, GeneratorRequestsMatchTheChainWalk) {
  Pair p;
  using namespace zav_test;
  struct Shape {
    int64_t n, m1, r1, i1, m2, r2, x2, i2;
  };
  const Shape kShapes[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},        {1, 0, RAX, 0, 0, 0, 0, 0},     {1, 0, R9, 0, 0, 0, 0, 0},
      {1, 1, RBP, 16, 0, 0, 0, 0},     {1, 1, R12, 0, 0, 0, 0, 0},     {1, 0, 0, 5, 0, 0, 0, 0},
      {1, 0, 0, 300, 0, 0, 0, 0},      {1, 0, 0, 0x12345678, 0, 0, 0, 0},
      {1, 0, 0, 0x80000000LL, 0, 0, 0, 0},
      {2, 0, RAX, 0, 0, RCX, 0, 0},    {2, 0, R8, 0, 0, R15, 0, 0},    {2, 0, RSI, 0, 0, RDI, 0, 0},
      {2, 0, RAX, 0, 1, RBP, 0, 16},   {2, 0, RAX, 0, 1, RSP, 0, 0},   {2, 0, R9, 0, 1, RAX, R10, 0},
      {2, 1, RBP, -8, 0, RCX, 0, 0},   {2, 1, R13, 0, 0, R11, 0, 0},   {2, 0, RAX, 0, 0, 0, 0, 5},
      {2, 0, RCX, 0, 0, 0, 0, 200},    {2, 0, RCX, 0, 0, 0, 0, 0x1234}, {2, 0, R9, 0, 0, 0, 0, 70000},
      {2, 0, RAX, 0, 0, 0, 0, -1},     {2, 0, RAX, 0, 0, 0, 0, 0x80000000LL},
      {2, 1, RAX, 0, 0, 0, 0, 7},      {2, 1, R12, 8, 0, 0, 0, 256},  {2, 1, RAX, 0, 0, 0, 0, 0xFFFFFFFF},
      {2, 0, RAX, 0, 1, 0, 0, 0x40},
  };
  std::vector<Outcome> indexed, walking;
  std::vector<std::string> names;
  std::string indexedErr, walkingErr;
  for (int pass = 0; pass < 2; ++pass) {
    AsmObject& obj = pass == 0 ? p.indexed : p.walking;
    std::vector<Outcome>& out = pass == 0 ? indexed : walking;
    CaptureStderr err;
    for (int64_t op = 1; op < zav::OpJmp; ++op) {
      for (const Shape& s : kShapes) {
        for (int64_t ptrSz : {0, 8, 16, 32, 64}) {
          for (int64_t b32Op : {0, 1}) {
            obj->numOper = s.n;
            obj->mem1 = s.m1;
            obj->reg1 = s.r1;
            obj->imm1 = s.i1;
            obj->mem2 = s.m2;
            obj->reg2 = s.r2;
            obj->r2b = s.x2;
            obj->imm2 = s.i2;
            if (ptrSz != 0) {
              obj->bWP = 1;
              obj->PtrSz = static_cast<uint8_t>(ptrSz);
            }
            obj->b32Op = b32Op;
            CaptureStdout cap;
            int64_t r = zav::AsmEmit(obj.a, op);
            out.push_back(Capture(obj, r, cap.Text()));
            zav::AsmResetOperands(obj.a);
            if (pass == 0) names.push_back(std::string(zav::AsmOpTable[op - 1].Mnemonic));
          }
        }
      }
    }
    (pass == 0 ? indexedErr : walkingErr) = err.Text();
  }
  const int encoded = CompareOutcomes(indexed, walking, [&](size_t i) { return names[i]; });
  EXPECT_GT(encoded, 1000);
  EXPECT_TRUE(indexedErr == walkingErr) << "the error streams differ";
}

// Generator requests over immediates and displacements at every edge the
// rules tell apart, in three code modes, each shape twice in a row and the
// whole run twice: the repeats come from the remembered choices and bytes
// (other values of the same ranges too), and every outcome (bytes,
// messages, the state left behind) is the walk's.
TEST(FormIndex, RememberedChoicesGiveTheChainWalksOutcomes) {
  Pair p;
  using namespace zav_test;
  const int64_t kValues[] = {0,          1,           2,          3,           8,
                             127,        128,         254,        255,         256,
                             0x7FFF,     0xFFFE,      0xFFFF,     0x10000,     0x7FFFFFFF,
                             0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, -1,      -8,
                             -128,       -129,        -32768,     -32769,      INT32_MIN,
                             INT32_MIN - 1LL};
  struct Shape {
    int64_t n, m1, r1, m2, r2, x2;  // the value goes to operand 1 (memory, immediate) or 2
    bool valueFirst;
  };
  const Shape kShapes[] = {
      {1, 0, 0, 0, 0, 0, true},      {1, 1, RBP, 0, 0, 0, true},    {1, 1, R12, 0, 0, 0, true},
      {2, 0, RAX, 0, 0, 0, false},   {2, 0, R9, 0, 0, 0, false},    {2, 0, RCX, 1, RBP, 0, false},
      {2, 0, R10, 1, R13, 0, false}, {2, 0, RAX, 1, RSP, 0, false}, {2, 0, RDX, 1, RAX, R11, false},
      {2, 1, RBP, 0, RCX, 0, true},  {2, 1, RBX, 0, 0, 0, true},    {2, 1, RBX, 0, 0, 0, false},
      {2, 1, 0, 0, RAX, 0, true},    {2, 0, RAX, 1, 0, 0, false},
  };
  struct Mode {
    int64_t b32, disp32;
  };
  const Mode kModes[] = {{1, 0}, {1, 1}, {0, 0}};
  std::vector<Outcome> indexed, walking;
  std::vector<std::string> names;
  std::string indexedErr, walkingErr;
  for (int pass = 0; pass < 2; ++pass) {
    AsmObject& obj = pass == 0 ? p.indexed : p.walking;
    std::vector<Outcome>& out = pass == 0 ? indexed : walking;
    CaptureStderr err;
    for (int round = 0; round < 2; ++round) {
      for (int64_t op = 1; op < zav::OpJmp; ++op) {
        for (const Shape& s : kShapes) {
          for (int64_t value : kValues) {
            for (int64_t ptrSz : {0, 8, 16, 64}) {
              for (const Mode& mode : kModes) {
                for (int repeat = 0; repeat < 2; ++repeat) {
                  obj->b32 = mode.b32;
                  obj->bDisp32 = mode.disp32;
                  obj->numOper = s.n;
                  obj->mem1 = s.m1;
                  obj->reg1 = s.r1;
                  obj->imm1 = s.valueFirst ? value : 0;
                  obj->mem2 = s.m2;
                  obj->reg2 = s.r2;
                  obj->r2b = s.x2;
                  obj->imm2 = s.valueFirst ? 0 : value;
                  if (ptrSz != 0) {
                    obj->bWP = 1;
                    obj->PtrSz = static_cast<uint8_t>(ptrSz);
                  }
                  CaptureStdout cap;
                  int64_t r = zav::AsmEmit(obj.a, op);
                  out.push_back(Capture(obj, r, cap.Text()));
                  // The repeat of a refused request meets its leftovers.
                  if (repeat == 1) zav::AsmResetOperands(obj.a);
                  if (pass == 0) {
                    names.push_back(std::string(zav::AsmOpTable[op - 1].Mnemonic) + " value " +
                                    std::to_string(value) + " size " + std::to_string(ptrSz) +
                                    " mode " + std::to_string(mode.b32) + std::to_string(mode.disp32));
                  }
                }
              }
            }
          }
        }
      }
    }
    obj->b32 = 1;
    obj->bDisp32 = 0;
    (pass == 0 ? indexedErr : walkingErr) = err.Text();
  }
  const int encoded = CompareOutcomes(indexed, walking, [&](size_t i) { return names[i]; });
  EXPECT_GT(encoded, 50000);
  EXPECT_TRUE(indexedErr == walkingErr) << "the error streams differ";
}

// One request as a generator site hands it over, or the same written into
// the object's fields for AsmEmit.
struct Site {
  int64_t op;
  zav::AsmRequestWords w;
};

int64_t EmitByFields(AsmObject& obj, const Site& s) {
  zav::TAsmBinZAV* a = obj.a;
  a->numOper = s.w.numOper;
  a->reg1 = s.w.reg1;
  a->mem1 = s.w.mem1;
  a->r1b = s.w.r1b;
  a->imm1 = s.w.imm1;
  a->reg2 = s.w.reg2;
  a->mem2 = s.w.mem2;
  a->r2b = s.w.r2b;
  a->imm2 = s.w.imm2;
  a->bImm = s.w.bImm;
  a->bWP = s.w.bWP;
  a->PtrSz = s.w.PtrSz;
  a->b32Op = s.w.b32Op;
  a->szB = s.w.szB;
  a->outPtr = obj.out;
  return zav::AsmEmit(a, s.op);
}

int64_t EmitWhole(AsmObject& obj, const Site& s) {
  zav::AsmRequestWords w = s.w;
  w.outPtr = obj.out;
  return zav::AsmEmitRequest(obj.a, s.op, w);
}

// A request whose shape was remembered is still encoded the whole way over
// an operand state that is not the reset's: a caller's prefix, mode or wide
// flags, the leftovers of a refused request (also after a reset of another
// target's state), the memory operand writer run on its own, an assembler
// record that was refused. The whole way is seen in the value sites it
// leaves (the remembered bytes never write them) or in its refusal, and
// every outcome is the walk's. Over the reset state the same request takes
// the remembered bytes. The same holds for the request handed over whole.
TEST(FormIndex, AnUnresetStateNeverTakesTheRememberedBytes) {
  using namespace zav_test;
  // The request through its fields, or handed over whole with the fields
  // it does not name as the object holds them.
  bool whole = false;
  auto mov = [&whole](AsmObject& obj) {
    CaptureStdout cap;
    CaptureStderr err;
    if (whole) {
      Site s{zav::OpMov, {}};
      s.w.numOper = 2;
      s.w.reg1 = RAX;
      s.w.mem2 = 1;
      s.w.reg2 = RBP;
      s.w.imm2 = 16;
      s.w.r1b = obj->r1b;
      s.w.r2b = obj->r2b;
      s.w.bImm = obj->bImm;
      s.w.bWP = obj->bWP;
      s.w.PtrSz = obj->PtrSz;
      s.w.b32Op = obj->b32Op;
      s.w.szB = obj->szB;
      const int64_t r = EmitWhole(obj, s);
      return Capture(obj, r, cap.Text());
    }
    obj->numOper = 2;
    obj->reg1 = RAX;
    obj->mem2 = 1;
    obj->reg2 = RBP;
    obj->imm2 = 16;
    const int64_t r = zav::AsmEmit(obj.a, zav::OpMov);
    return Capture(obj, r, cap.Text());
  };
  auto refused = [](AsmObject& obj) {
    obj->numOper = 2;
    obj->mem1 = 1;
    obj->reg1 = RBX;
    obj->mem2 = 1;
    obj->reg2 = RCX;
    obj->imm2 = 8;
    CaptureStdout cap;
    CaptureStderr err;
    ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 2);
  };
  const struct {
    const char* name;
    std::function<void(AsmObject&)> dirty;
  } kCases[] = {
      {"a lock prefix", [](AsmObject& obj) { obj->repLock = 4; }},
      {"a far request", [](AsmObject& obj) { obj->bFar = 1; }},
      {"an immediate flag", [](AsmObject& obj) { obj->bImm = 1; }},
      {"assembler mode", [](AsmObject& obj) { obj->bAsm64 = 1; }},
      {"a direct variable", [](AsmObject& obj) { obj->bVar = 1; }},
      {"a relative target", [](AsmObject& obj) { obj->bRel = 1; }},
      {"a wide index", [](AsmObject& obj) { obj->wideIndex = 1; }},
      {"a wide operand", [](AsmObject& obj) { obj->wide2 = 1; }},
      {"a refused request", refused},
      {"a refused request, then the other target's reset",
       [&](AsmObject& obj) {
         refused(obj);
         obj->target = 1;
         zav::AsmResetOperands(obj.a);
         obj->target = 0;
       }},
      {"the memory operand writer alone",
       [](AsmObject& obj) {
         obj->opA = zav::KindRegMem;
         obj->baseCode = 4;  // rsp: a SIB byte
         EXPECT_EQ(zav::EncodeX86Memory(obj.a), 1);
       }},
      {"a refused encoding",
       [](AsmObject& obj) {
         obj->numOper = 2;
         obj->opA = obj->opB = zav::KindImm;
         obj->valA = obj->valB = 1;
         obj->bValA = obj->bImm = 1;
         CaptureStdout cap;
         CaptureStderr err;
         EXPECT_EQ(zav::EncodeX86(obj.a, obj.Find("mov"), zav_test::ClassOf("mov")), 2);
         obj->bImm = 0;
       }},
      {"a refused assembler record",
       [](AsmObject& obj) {
         obj->numOper = 2;
         obj->opA = obj->opB = zav::KindImm;
         obj->valA = obj->valB = 1;
         obj->bValA = obj->bImm = 1;
         CaptureStdout cap;
         CaptureStderr err;
         EXPECT_EQ(zav::AsmEncodeRecord(obj.a, obj.Find("mov")), 2);
       }},
  };
  for (const auto& c : kCases) {
    for (bool road : {false, true}) {
      whole = road;
      Pair p;
      Outcome outcomes[2];
      for (int pass = 0; pass < 2; ++pass) {
        AsmObject& obj = pass == 0 ? p.indexed : p.walking;
        zav::AsmResetOperands(obj.a);
        // The first request of a new object finds no reset mark: the second
        // one is remembered.
        const Outcome clean = mov(obj);
        EXPECT_EQ(clean.bytes, "48 8B 45 10") << c.name;
        EXPECT_EQ(mov(obj).bytes, clean.bytes) << c.name;
        obj->formIndex->sites.written = false;
        EXPECT_EQ(mov(obj).bytes, clean.bytes) << c.name;
        if (pass == 0) {
          EXPECT_FALSE(obj->formIndex->sites.written) << c.name << ": not remembered";
        }
        c.dirty(obj);
        // The next request brings its own sizes and operand count: only the
        // working state is left over.
        obj->szA = obj->szB = 0;
        obj->numOper = 0;
        obj->formIndex->sites.written = false;
        outcomes[pass] = mov(obj);
        if (pass == 0) {
          EXPECT_TRUE(outcomes[pass].result != 1 || obj->formIndex->sites.written)
              << c.name << ": written from the remembered bytes";
        }
      }
      EXPECT_EQ(outcomes[0], outcomes[1])
          << c.name << (whole ? " (whole)" : "") << "\n  index: " << Describe(outcomes[0])
          << "\n  walk:  " << Describe(outcomes[1]);
    }
  }
}

// Remembered bytes take each request's own values, and a value across an
// edge of the widths (or a literal number of the chain) gets the form and
// width of its own. A remembered choice never outlives the chain it was made
// from: a form spliced in at the head of the chain is chosen at once, and
// the same request in another code mode is encoded for that mode.
TEST(FormIndex, ARememberedChoiceFollowsTheChainAndTheMode) {
  AsmObject obj;
  obj.LoadShipped();
  auto request = [&](int64_t op, int64_t reg1, int64_t mem2, int64_t reg2, int64_t imm2) {
    obj->numOper = 2;
    obj->reg1 = reg1;
    obj->mem2 = mem2;
    obj->reg2 = reg2;
    obj->imm2 = imm2;
    CaptureStdout cap;
    CaptureStderr err;
    int64_t r = zav::AsmEmit(obj.a, op);
    return r == 1 ? obj.Bytes() : "refused";
  };
  using namespace zav_test;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 16), "48 8B 45 10");
  // Other values of the shape get their own bytes, and a value across an
  // edge its own width.
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 100), "48 8B 45 64");
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 127), "48 8B 45 7F");
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 128), "48 8B 85 80 00 00 00");
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 0x12345), "48 8B 85 45 23 01 00");
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 0), "48 8B 45 00");
  EXPECT_EQ(request(zav::OpAdd, RCX, 0, 0, 5), "48 81 C1 05 00 00 00");
  EXPECT_EQ(request(zav::OpAdd, RCX, 0, 0, 7), "48 81 C1 07 00 00 00");
  EXPECT_EQ(request(zav::OpAdd, RCX, 0, 0, 300), "48 81 C1 2C 01 00 00");
  EXPECT_EQ(request(zav::OpShl, RCX, 0, 0, 1), "48 D1 E1");
  EXPECT_EQ(request(zav::OpShl, RCX, 0, 0, 2), "48 C1 E1 02");
  EXPECT_EQ(request(zav::OpShl, RCX, 0, 0, 1), "48 D1 E1");
  obj->bDisp32 = 1;
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 16), "48 8B 85 10 00 00 00");
  obj->bDisp32 = 0;
  EXPECT_EQ(request(zav::OpMov, RAX, 1, RBP, 16), "48 8B 45 10");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(request(zav::OpAdd, RCX, 0, RDX, 0), "48 01 D1");

  // A copy of the chosen form (add r/m32, r32) with another opcode byte,
  // spliced in at the head of add's chain.
  zav::AsmMnemonic* add = obj.Find("add");
  ASSERT_NE(add, nullptr);
  zav::AsmCmd* chosen = nullptr;
  for (zav::AsmCmd* f = add->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (chosen == nullptr && f->OpcodeLength == 1 && f->Opcode[0] == 0x01) chosen = f;
  }
  ASSERT_NE(chosen, nullptr);
  zav::AsmCmd spliced = *chosen;
  spliced.Opcode[0] = 0x03;
  spliced.PrevForm = nullptr;
  spliced.NextForm = add->FirstForm.X86;
  zav::AsmCmd* oldFirst = add->FirstForm.X86;
  add->FirstForm.X86 = &spliced;
  EXPECT_EQ(request(zav::OpAdd, RCX, 0, RDX, 0), "48 03 D1");
  add->FirstForm.X86 = oldFirst;
  EXPECT_EQ(request(zav::OpAdd, RCX, 0, RDX, 0), "48 01 D1");
}

// The rows of the encoder's tables give their bytes both ways.
TEST(FormIndex, TableRowsGiveTheirBytesBothWays) {
  Pair p;
  for (AsmObject* obj : {&p.indexed, &p.walking}) {
    for (const zav_test::AsmRow& row : zav_test::kAsmRows) {
      zav_test::AsmState st = zav_test::ParseAsm(row.text);
      ASSERT_TRUE(st.ok) << row.text;
      if (st.mnemonic == "int") continue;  // the direct encoder's
      Outcome o = EncodeText(*obj, st, false);
      EXPECT_EQ(o.bytes, row.hex) << row.text;
    }
  }
}

// A load may add forms to the chain of the record at the head of the list:
// the forms it adds are found at once.
TEST(FormIndex, ALoadThatLengthensAChainIsSeen) {
  zav_test::TableDir dir;
  AsmObject obj;
  dir.Write("FF /0 INC r/m32\r\n");
  obj.Load(dir.Folder());
  zav::AsmMnemonic* inc = obj.Find("inc");
  ASSERT_NE(inc, nullptr);
  auto encodeInc = [&](const char* text) {
    zav_test::AsmState st = zav_test::ParseAsm(text);
    zav_test::ApplyAsm(obj.a, st);
    CaptureStdout cap;
    CaptureStderr err;
    int64_t r = zav::EncodeX86(obj.a, inc, 3);
    return r == 1 ? obj.Bytes() : "refused";
  };
  EXPECT_EQ(encodeInc("inc ecx"), "FF C1");
  EXPECT_EQ(encodeInc("inc cl"), "refused");
  // The first line continues the head's chain; the second makes a record,
  // so that the load registers an instruction.
  dir.Write("FE /0 INC r/m8\r\n90 NOP\r\n");
  obj.Load(dir.Folder());
  ASSERT_EQ(obj.Find("inc"), inc);
  ASSERT_EQ(zav_test::CountForms(inc), 2);
  EXPECT_EQ(encodeInc("inc cl"), "FE C1");
  EXPECT_EQ(encodeInc("inc ecx"), "FF C1");
}

// A record the caller hands in at an address where another record was
// indexed before is indexed anew from its own chain.
TEST(FormIndex, ARecordAtAReusedAddressIsIndexedFromItsOwnChain) {
  AsmObject obj;
  obj.LoadShipped();
  zav::AsmMnemonic record = *obj.Find("inc");
  auto encode = [&](const char* text) {
    zav_test::AsmState st = zav_test::ParseAsm(text);
    zav_test::ApplyAsm(obj.a, st);
    CaptureStdout cap;
    CaptureStderr err;
    int64_t r = zav::EncodeX86(obj.a, &record, 3);
    return r == 1 ? obj.Bytes() : "refused";
  };
  EXPECT_EQ(encode("inc ecx"), "FF C1");
  record = *obj.Find("neg");
  EXPECT_EQ(encode("neg ecx"), "F7 D9");
}

// ---------------------------------------------------------------------------
// Requests handed over whole (AsmEmitRequest)
// ---------------------------------------------------------------------------

// Capture's outcome and the request groups the encoding leaves, which the
// whole request never wrote into the object.
Outcome CaptureRequest(AsmObject& obj, int64_t result, const std::string& messages) {
  Outcome o = Capture(obj, result, messages);
  zav::TAsmBinZAV* a = obj.a;
  for (int64_t v : {a->mem1, a->reg1, a->r1b, a->imm1, a->mem2, a->reg2, a->r2b, a->imm2, a->wide1,
                    a->wide2, a->wideIndex, a->bImm, a->b32Op, a->szB, int64_t{a->x86Marker},
                    int64_t{a->sibByte}, a->clearedWordA, a->clearedWordB,
                    int64_t{a->outPtr == obj.out}}) {
    o.state.push_back(v);
  }
  return o;
}

// Every operation (the direct encoder's too) with registers, index
// registers, memory operands, values at the edges the rules tell apart, size
// words, 32-bit operations, the shift count size, the immediate flag, a
// suppressed request and szA left in the object, in three code modes, each
// request twice in a row and the whole run twice: handed over whole (the
// repeats from the remembered bytes) it gives what its fields give through
// AsmEmit, by the walk over the chains: bytes, messages and every field the
// encoding leaves.
TEST(FormIndex, WholeRequestsGiveTheFieldRoadsOutcomes) {
  Pair p;
  using namespace zav_test;
  const int64_t kValues[] = {0, 1, 3, 127, 128, 255, 256, 0xFFFF, 0x10000, 0x7FFFFFFF,
                             0x80000000LL, -1, -128, -129, INT32_MIN, INT32_MIN - 1LL};
  struct Shape {
    int64_t n, m1, r1, x1, m2, r2, x2;
    bool valueFirst;
  };
  const Shape kShapes[] = {
      {0, 0, 0, 0, 0, 0, 0, false},     {1, 0, RAX, 0, 0, 0, 0, true},   {1, 0, R9, 0, 0, 0, 0, true},
      {1, 0, 0, 0, 0, 0, 0, true},      {1, 1, RBP, 0, 0, 0, 0, true},   {1, 1, R12, 0, 0, 0, 0, true},
      {2, 0, RAX, 0, 0, RCX, 0, false}, {2, 0, R8, 0, 0, R15, 0, false}, {2, 0, RAX, 0, 0, 0, 0, false},
      {2, 0, R9, 0, 1, RBP, 0, false},  {2, 0, RAX, 0, 1, RSP, 0, false}, {2, 0, RDX, 0, 1, RAX, R11, false},
      {2, 1, RBP, 0, 0, RCX, 0, true},  {2, 1, R13, RCX, 0, RAX, 0, true}, {2, 1, RBX, 0, 0, 0, 0, false},
      {2, 0, RAX, 0, 1, 0, 0, false},
  };
  enum Variant { Plain, Size8, Size16, Size64, Op32, CountSize, ImmediateFlag, Suppressed, ObjectSizeA };
  const Variant kVariants[] = {Plain, Size8, Size16, Size64, Op32, CountSize, ImmediateFlag, Suppressed,
                               ObjectSizeA};
  struct Mode {
    int64_t b32, disp32;
  };
  const Mode kModes[] = {{1, 0}, {1, 1}, {0, 0}};
  std::vector<Outcome> whole, fields;
  std::vector<std::string> names;
  std::string wholeErr, fieldsErr;
  for (int pass = 0; pass < 2; ++pass) {
    AsmObject& obj = pass == 0 ? p.indexed : p.walking;
    std::vector<Outcome>& out = pass == 0 ? whole : fields;
    CaptureStderr err;
    for (int round = 0; round < 2; ++round) {
      for (int64_t op = 1; op <= zav::kAsmOpCount; ++op) {
        for (const Shape& sh : kShapes) {
          for (int64_t value : kValues) {
            for (Variant v : kVariants) {
              for (const Mode& mode : kModes) {
                Site s{op, {}};
                s.w.numOper = sh.n;
                s.w.mem1 = sh.m1;
                s.w.reg1 = sh.r1;
                s.w.r1b = sh.x1;
                s.w.imm1 = sh.valueFirst ? value : 0;
                s.w.mem2 = sh.m2;
                s.w.reg2 = sh.r2;
                s.w.r2b = sh.x2;
                s.w.imm2 = sh.valueFirst ? 0 : value;
                if (v == Size8 || v == Size16 || v == Size64) {
                  s.w.bWP = 1;
                  s.w.PtrSz = v == Size8 ? 8 : v == Size16 ? 16 : 64;
                }
                if (v == Op32) s.w.b32Op = 1;
                if (v == CountSize) s.w.szB = 8;
                if (v == ImmediateFlag) s.w.bImm = 1;
                for (int repeat = 0; repeat < 2; ++repeat) {
                  obj->b32 = mode.b32;
                  obj->bDisp32 = mode.disp32;
                  if (v == Suppressed) obj->bSkip = 1;
                  if (v == ObjectSizeA) obj->szA = 16;
                  // The request brings its own output place.
                  obj->outPtr = nullptr;
                  CaptureStdout cap;
                  const int64_t r = pass == 0 ? EmitWhole(obj, s) : EmitByFields(obj, s);
                  out.push_back(CaptureRequest(obj, r, cap.Text()));
                  obj->bSkip = 0;
                  // The repeat of a refused request meets its leftovers.
                  if (repeat == 1) zav::AsmResetOperands(obj.a);
                  if (pass == 0) {
                    names.push_back(std::string(zav::AsmOpTable[op - 1].Mnemonic) + " value " +
                                    std::to_string(value) + " variant " + std::to_string(v) + " mode " +
                                    std::to_string(mode.b32) + std::to_string(mode.disp32));
                  }
                }
              }
            }
          }
        }
      }
    }
    obj->b32 = 1;
    obj->bDisp32 = 0;
    (pass == 0 ? wholeErr : fieldsErr) = err.Text();
  }
  const int encoded = CompareOutcomes(whole, fields, [&](size_t i) { return names[i]; });
  EXPECT_GT(encoded, 100000);
  EXPECT_TRUE(wholeErr == fieldsErr) << "the error streams differ";
}

// One generator site whose request changes shape from one call to the next
// (another register, memory instead of a register, another size word, a
// 32-bit operation, a value across an edge of the widths, another code
// mode, another operation) while every shape is remembered: each call gets
// its own shape's bytes, never those of the shape the site had before, and
// a form spliced in at the head of the chain is chosen at once.
TEST(FormIndex, ASiteWhoseRequestChangesShapeNeverTakesAnotherShapesBytes) {
  Pair p;
  using namespace zav_test;
  struct Call {
    int64_t op, reg1, mem2, reg2, imm2;
    uint8_t size;
    int64_t op32, disp32;
    const char* hex;
  };
  // The site: reg1 = operand 2, one request form.
  auto site = [](AsmObject& obj, const Call& k, bool whole) {
    Site s{k.op, {}};
    s.w.numOper = 2;
    s.w.reg1 = k.reg1;
    s.w.mem2 = k.mem2;
    s.w.reg2 = k.reg2;
    s.w.imm2 = k.imm2;
    s.w.bWP = k.size != 0 ? 1 : 0;
    s.w.PtrSz = k.size;
    s.w.b32Op = k.op32;
    obj->bDisp32 = k.disp32;
    CaptureStdout cap;
    CaptureStderr err;
    const int64_t r = whole ? EmitWhole(obj, s) : EmitByFields(obj, s);
    obj->bDisp32 = 0;
    return r == 1 ? obj.Bytes() : "refused";
  };
  const Call kCalls[] = {
      {zav::OpMov, RAX, 1, RBP, 16, 0, 0, 0, "48 8B 45 10"},
      {zav::OpMov, RCX, 1, RBP, 16, 0, 0, 0, "48 8B 4D 10"},
      {zav::OpMov, R9, 1, RBP, 16, 0, 0, 0, "4C 8B 4D 10"},
      {zav::OpMov, RAX, 1, R13, 16, 0, 0, 0, "49 8B 45 10"},
      {zav::OpMov, RAX, 0, RBP, 0, 0, 0, 0, "48 89 E8"},
      {zav::OpMov, RAX, 0, 0, 16, 0, 0, 0, "48 B8 10 00 00 00 00 00 00 00"},
      {zav::OpMov, RAX, 1, RBP, 200, 0, 0, 0, "48 8B 85 C8 00 00 00"},
      {zav::OpMov, RAX, 1, RBP, -8, 0, 0, 0, "48 8B 85 F8 FF FF FF"},
      {zav::OpMov, RAX, 1, RBP, 16, 0, 1, 0, "8B 45 10"},
      {zav::OpMov, RAX, 1, RBP, 16, 0, 0, 1, "48 8B 85 10 00 00 00"},
      {zav::OpMovzx, RAX, 1, RBP, 16, 8, 0, 0, "0F B6 45 10"},
      {zav::OpMovzx, RAX, 1, RBP, 16, 16, 0, 0, "0F B7 45 10"},
      {zav::OpLea, RAX, 1, RBP, 16, 0, 0, 0, "48 8D 45 10"},
      {zav::OpAdd, RAX, 1, RBP, 16, 0, 0, 0, "48 03 45 10"},
      {zav::OpAdd, RAX, 0, 0, 16, 0, 0, 0, "48 05 10 00 00 00"},
      {zav::OpAdd, RCX, 0, 0, 16, 0, 0, 0, "48 81 C1 10 00 00 00"},
      {zav::OpShl, RAX, 0, 0, 1, 0, 0, 0, "48 D1 E0"},
      {zav::OpShl, RAX, 0, 0, 2, 0, 0, 0, "48 C1 E0 02"},
  };
  // Every call in order, then every call after every other one (each
  // shape remembered by then), on the whole road and the field road.
  std::vector<std::pair<size_t, size_t>> order;
  for (size_t i = 0; i < std::size(kCalls); ++i) order.push_back({i, i});
  for (size_t i = 0; i < std::size(kCalls); ++i) {
    for (size_t j = 0; j < std::size(kCalls); ++j) order.push_back({i, j});
  }
  for (const auto& [before, call] : order) {
    for (bool whole : {true, false}) {
      site(p.indexed, kCalls[before], whole);
      EXPECT_EQ(site(p.indexed, kCalls[call], whole), kCalls[call].hex)
          << (whole ? "whole" : "fields") << ": call " << call << " after call " << before;
    }
    EXPECT_EQ(site(p.walking, kCalls[call], true), kCalls[call].hex) << "walk: call " << call;
  }

  // add rax, rcx remembered, then a copy of its form (add r/m32, r32) with
  // another opcode byte spliced in at the head of add's chain.
  const Call addRegs = {zav::OpAdd, RAX, 0, RCX, 0, 0, 0, 0, "48 01 C8"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(site(p.indexed, addRegs, true), addRegs.hex);
  zav::AsmMnemonic* add = p.indexed.Find("add");
  ASSERT_NE(add, nullptr);
  zav::AsmCmd* chosen = nullptr;
  for (zav::AsmCmd* f = add->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (chosen == nullptr && f->OpcodeLength == 1 && f->Opcode[0] == 0x01) chosen = f;
  }
  ASSERT_NE(chosen, nullptr);
  zav::AsmCmd spliced = *chosen;
  spliced.Opcode[0] = 0x03;
  spliced.PrevForm = nullptr;
  spliced.NextForm = add->FirstForm.X86;
  zav::AsmCmd* oldFirst = add->FirstForm.X86;
  add->FirstForm.X86 = &spliced;
  EXPECT_EQ(site(p.indexed, addRegs, true), "48 03 C8");
  add->FirstForm.X86 = oldFirst;
  EXPECT_EQ(site(p.indexed, addRegs, true), addRegs.hex);
}

// The key of a request stands for all its fields but the values and the
// output place: requests that differ in any other field have other keys,
// and a request the remembered bytes never serve (the direct encoder's
// operations, the immediate flag, a field outside the packed ranges) has
// none.
TEST(FormIndex, ARequestsKeyTellsItsFieldsApart) {
  using namespace zav_test;
  zav::AsmRequestWords base;
  base.numOper = 2;
  base.reg1 = RAX;
  base.reg2 = RBP;
  base.mem2 = 1;
  base.imm2 = 16;
  const zav::AsmRequestKey key = zav::AsmRequestKeyOf(zav::OpMov, base);
  ASSERT_NE(key.lo, 0u);
  const struct {
    const char* name;
    void (*change)(zav::AsmRequestWords&);
  } kChanges[] = {
      {"numOper", [](zav::AsmRequestWords& w) { w.numOper = 1; }},
      {"reg1", [](zav::AsmRequestWords& w) { w.reg1 = R15; }},
      {"mem1", [](zav::AsmRequestWords& w) { w.mem1 = 1; }},
      {"r1b", [](zav::AsmRequestWords& w) { w.r1b = RCX; }},
      {"reg2", [](zav::AsmRequestWords& w) { w.reg2 = R13; }},
      {"mem2", [](zav::AsmRequestWords& w) { w.mem2 = 0; }},
      {"r2b", [](zav::AsmRequestWords& w) { w.r2b = R11; }},
      {"bWP", [](zav::AsmRequestWords& w) { w.bWP = 1; }},
      {"PtrSz", [](zav::AsmRequestWords& w) { w.PtrSz = 64; }},
      {"b32Op", [](zav::AsmRequestWords& w) { w.b32Op = 1; }},
      {"szB", [](zav::AsmRequestWords& w) { w.szB = 8; }},
  };
  std::set<std::pair<uint64_t, uint64_t>> keys{{key.lo, key.hi}};
  for (const auto& c : kChanges) {
    zav::AsmRequestWords w = base;
    c.change(w);
    const zav::AsmRequestKey k = zav::AsmRequestKeyOf(zav::OpMov, w);
    EXPECT_NE(k.lo, 0u) << c.name;
    EXPECT_TRUE(keys.insert({k.lo, k.hi}).second) << c.name << " gives a key met before";
  }
  // Values and output place are not in the key; the operation is.
  zav::AsmRequestWords values = base;
  values.imm1 = 5;
  values.imm2 = 0x12345678;
  values.outPtr = reinterpret_cast<uint8_t*>(&values);
  EXPECT_EQ(zav::AsmRequestKeyOf(zav::OpMov, values).lo, key.lo);
  EXPECT_EQ(zav::AsmRequestKeyOf(zav::OpMov, values).hi, key.hi);
  EXPECT_NE(zav::AsmRequestKeyOf(zav::OpLea, base).hi, key.hi);
  const struct {
    const char* name;
    int64_t op;
    void (*change)(zav::AsmRequestWords&);
  } kNone[] = {
      {"a jump", zav::OpJmp, [](zav::AsmRequestWords&) {}},
      {"int", zav::OpInt, [](zav::AsmRequestWords&) {}},
      {"operation 0", 0, [](zav::AsmRequestWords&) {}},
      {"the immediate flag", zav::OpMov, [](zav::AsmRequestWords& w) { w.bImm = 1; }},
      {"three operands", zav::OpMov, [](zav::AsmRequestWords& w) { w.numOper = 3; }},
      {"a negative count", zav::OpMov, [](zav::AsmRequestWords& w) { w.numOper = -1; }},
      {"register 32", zav::OpMov, [](zav::AsmRequestWords& w) { w.reg1 = 32; }},
      {"a memory flag of 2", zav::OpMov, [](zav::AsmRequestWords& w) { w.mem2 = 2; }},
      {"szB 256", zav::OpMov, [](zav::AsmRequestWords& w) { w.szB = 256; }},
  };
  for (const auto& c : kNone) {
    zav::AsmRequestWords w = base;
    c.change(w);
    EXPECT_EQ(zav::AsmRequestKeyOf(c.op, w).lo, 0u) << c.name;
  }
}

}  // namespace

// The values a keyed request's remembered bytes stand for run between the
// edges of the ranges the encoder tells apart, and a literal number of the
// chain (the 1 of a shift) is a run of its own that cuts its neighbours'.
TEST(FormIndex, AValuesRunEndsAtTheEdgesOfItsClass) {
  AsmObject obj;
  obj.LoadShipped();
  const zav::x64::MnemonicForms* shl = zav::x64::FormsOf(obj.a, obj.Find("shl"));
  const zav::x64::MnemonicForms* mov = zav::x64::FormsOf(obj.a, obj.Find("mov"));
  ASSERT_EQ(mov->fixedImmCount, 0u);
  const struct {
    const zav::x64::MnemonicForms* forms;
    int64_t value, from, to;
  } kRuns[] = {
      {mov, INT64_MIN, INT64_MIN, INT32_MIN - 1LL},
      {mov, -5000000000LL, INT64_MIN, INT32_MIN - 1LL},
      {mov, INT32_MIN, INT32_MIN, -32769},
      {mov, -32768, -32768, -129},
      {mov, -129, -32768, -129},
      {mov, -128, -128, -1},
      {mov, -1, -128, -1},
      {mov, 0, 0, 0},
      {mov, 1, 1, 127},
      {mov, 127, 1, 127},
      {mov, 128, 128, 255},
      {mov, 256, 256, 0xFFFE},
      {mov, 0xFFFF, 0xFFFF, 0xFFFF},
      {mov, 0x10000, 0x10000, INT32_MAX},
      {mov, 0x80000000LL, 0x80000000LL, 0xFFFFFFFFLL},
      {mov, 0x100000000LL, 0x100000000LL, INT64_MAX},
      {mov, INT64_MAX, 0x100000000LL, INT64_MAX},
      {shl, 1, 1, 1},
      {shl, 2, 2, 127},
      {shl, 127, 2, 127},
      {shl, 0, 0, 0},
      {shl, -1, -128, -1},
  };
  for (const auto& r : kRuns) {
    int64_t from = 0, to = 0;
    zav::x64::ValueRun(r.forms, r.value, &from, &to);
    EXPECT_EQ(from, r.from) << r.forms->name << " " << r.value;
    EXPECT_EQ(to, r.to) << r.forms->name << " " << r.value;
  }
}

// A request handed over whole after another of its shape with any other
// value (each remembered, so the first is written from the bytes kept
// under its key) gets what the walk gives for its own value: a value in
// another run of the widths' edges, or a literal number of the chain, never
// takes the bytes kept for the value before.
TEST(FormIndex, AKeyedRequestTakesNoBytesOfAnotherValuesClass) {
  Pair p;
  using namespace zav_test;
  const int64_t kValues[] = {INT64_MIN, INT32_MIN - 1LL, INT32_MIN, -32769, -32768, -129, -128, -1, 0, 1,
                             2, 127, 128, 255, 256, 0xFFFE, 0xFFFF, 0x10000, INT32_MAX, 0x80000000LL,
                             0xFFFFFFFFLL, 0x100000000LL, INT64_MAX};
  struct Shape {
    int64_t op, reg1, mem2, reg2;
  };
  const Shape kShapes[] = {
      {zav::OpMov, RAX, 1, RBP},   {zav::OpMov, RAX, 0, 0}, {zav::OpAdd, RCX, 0, 0},
      {zav::OpShl, RCX, 0, 0},     {zav::OpCmp, RAX, 0, 0}, {zav::OpLea, R9, 1, R13},
  };
  auto emit = [](AsmObject& obj, const Shape& sh, int64_t value) {
    Site s{sh.op, {}};
    s.w.numOper = 2;
    s.w.reg1 = sh.reg1;
    s.w.mem2 = sh.mem2;
    s.w.reg2 = sh.reg2;
    s.w.imm2 = value;
    CaptureStdout cap;
    CaptureStderr err;
    const int64_t r = EmitWhole(obj, s);
    return CaptureRequest(obj, r, cap.Text());
  };
  std::vector<Outcome> keyed, walked;
  std::vector<std::string> names;
  for (const Shape& sh : kShapes) {
    for (int64_t before : kValues) {
      for (int64_t value : kValues) {
        for (AsmObject* obj : {&p.indexed, &p.walking}) {
          (void)emit(*obj, sh, before);
          (void)emit(*obj, sh, before);
        }
        keyed.push_back(emit(p.indexed, sh, value));
        walked.push_back(emit(p.walking, sh, value));
        names.push_back(std::string(zav::AsmOpTable[sh.op - 1].Mnemonic) + " " +
                        std::to_string(value) + " after " + std::to_string(before));
      }
    }
  }
  const int encoded = CompareOutcomes(keyed, walked, [&](size_t i) { return names[i]; });
  EXPECT_GT(encoded, 0);
}

// The listing callback's calls, as the bytes it was handed.
std::vector<std::string> g_listed;

// A run of constant requests written from its kept bytes (AsmWriteKeptRun)
// gives what the same requests handed over whole give from the same state:
// the run's bytes, the result, messages, the listing's calls and every
// field the last encoding leaves; over runs of register moves, loads and
// stores at short and long displacements, mov and lea, each in the state it
// was kept in and in states it must not be written in (another code mode,
// the forced displacement, the caller's flags, a listing, the mnemonic's
// forms changed, a mnemonic's record dropped, no form index). Where it does
// not write, nothing is written and nothing changed.
TEST(FormIndex, AKeptRunIsTheRequestsOwnOrNothing) {
  using namespace zav_test;
  auto rr = [](int64_t op, int64_t d, int64_t src) {
    Site s{op, {}};
    s.w.numOper = 2;
    s.w.reg1 = d;
    s.w.reg2 = src;
    return s;
  };
  auto load = [](int64_t op, int64_t d, int64_t base, int64_t disp) {
    Site s{op, {}};
    s.w.numOper = 2;
    s.w.reg1 = d;
    s.w.reg2 = base;
    s.w.mem2 = 1;
    s.w.imm2 = disp;
    return s;
  };
  auto store = [](int64_t base, int64_t disp, int64_t src) {
    Site s{zav::OpMov, {}};
    s.w.numOper = 2;
    s.w.reg1 = base;
    s.w.mem1 = 1;
    s.w.imm1 = disp;
    s.w.reg2 = src;
    return s;
  };
  auto reg = [](int64_t op, int64_t r) {
    Site s{op, {}};
    s.w.numOper = 1;
    s.w.reg1 = r;
    return s;
  };
  struct Run {
    const char* name;
    std::vector<Site> sites;
    std::vector<int64_t> ops;
    bool modRm = true;  // the last form has a ModRM byte (else none has)
  };
  const std::vector<Run> kRuns = {
      {"frame link",
       {rr(zav::OpMov, R15, RAX), rr(zav::OpMov, R14, RAX), load(zav::OpMov, RAX, R13, 0x10),
        store(R15, 8, RAX), store(R13, 0x10, R15)},
       {zav::OpMov}},
      {"frame link at the top",
       {rr(zav::OpMov, R15, RAX), rr(zav::OpMov, R14, RAX), load(zav::OpMov, RAX, R13, 0x10),
        store(R13, 0x10, R15)},
       {zav::OpMov}},
      {"one move", {rr(zav::OpMov, RCX, R9)}, {zav::OpMov}},
      {"long displacements",
       {load(zav::OpMov, RDX, R13, 0x1A8), store(R15, 0x7FFFFFFF, RAX), load(zav::OpMov, R8, RBX, -129),
        store(R13, 0, RCX)},
       {zav::OpMov}},
      {"a store last with a short displacement", {load(zav::OpMov, RAX, RBP, -8), store(R14, 0x7F, RDX)},
       {zav::OpMov}},
      {"mov and lea",
       {load(zav::OpLea, RAX, R13, 0x20), rr(zav::OpMov, RDI, RAX), load(zav::OpLea, RSI, R15, 0x80)},
       {zav::OpMov, zav::OpLea}},
      // No ModRM byte in any form: the mode the request between left stays.
      {"pushes", {reg(zav::OpPush, R14), reg(zav::OpPush, R12)}, {zav::OpPush}, false},
      {"pops", {reg(zav::OpPop, R12), reg(zav::OpPop, R14), reg(zav::OpPop, RCX)}, {zav::OpPop}, false},
      {"pops and a store last", {reg(zav::OpPop, R12), reg(zav::OpPop, R14), store(R13, 0x240, R14)},
       {zav::OpPop, zav::OpMov}},
  };
  enum Variant {
    Plain, Leftovers, Unreset, Listed, Mode16, Disp32, Skipped, ImmFlag, Wide, Far, FormsCut, RecordDropped,
    NoIndex
  };
  const Variant kVariants[] = {Plain,   Leftovers, Unreset, Listed,   Mode16,        Disp32, Skipped,
                               ImmFlag, Wide,      Far,     FormsCut, RecordDropped, NoIndex};
  auto emitRun = [](AsmObject& obj, const Run& run, uint8_t* at, uint64_t* length) {
    int64_t r = 1;
    *length = 0;
    for (const Site& site : run.sites) {
      zav::AsmRequestWords w = site.w;
      w.outPtr = at + *length;
      r = zav::AsmEmitRequest(obj.a, site.op, w);
      if (r != 1) return r;
      *length += static_cast<uint64_t>(obj->byteCount);
    }
    return r;
  };
  int keptWritten = 0;
  std::vector<Outcome> kept, whole;
  std::vector<std::string> names;
  for (const Run& run : kRuns) {
    for (Variant v : kVariants) {
      AsmObject k, g;
      k.LoadShipped();
      g.LoadShipped();
      uint8_t kBuf[64], gBuf[64];
      uint64_t kLen = 0, gLen = 0;
      // Both warm: each run made three times (the later ones from the
      // remembered bytes); k keeps the last.
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(emitRun(k, run, kBuf, &kLen), 1) << run.name;
        ASSERT_EQ(emitRun(g, run, gBuf, &gLen), 1) << run.name;
      }
      zav::AsmKeptRun keptRun{};
      ASSERT_TRUE(zav::AsmKeepRun(k.a, &keptRun, kBuf, kLen, run.ops.data(), run.ops.size(), run.modRm))
          << run.name;
      // Another request between (another ModRM mode) on both.
      for (AsmObject* obj : {&k, &g}) {
        zav::AsmRequestWords w = load(zav::OpMov, RAX, R13, 0x12345).w;
        w.outPtr = obj->out;
        ASSERT_EQ(zav::AsmEmitRequest(obj->a, zav::OpMov, w), 1);
      }
      zav::AsmMnemonic* cut = nullptr;
      zav::AsmCmd* cutLast = nullptr;
      auto set = [&](AsmObject& obj) {
        obj->b32 = v == Mode16 ? 0 : 1;
        obj->bDisp32 = v == Disp32 ? 1 : 0;
        obj->bSkip = v == Skipped ? 1 : 0;
        obj->bImm = v == ImmFlag ? 1 : 0;
        obj->wide1 = v == Wide ? 1 : 0;
        obj->bFar = v == Far ? 1 : 0;
        obj->listing = v == Listed ? 1 : 0;
        obj->listCallback = [](uint8_t* at, int64_t count, void*) {
          g_listed.push_back(AsmObject::Hex(at, count));
        };
        zav::AsmMnemonic* mov = obj->opRecords[run.ops.back() - 1];
        if (v == FormsCut && mov->LastForm != nullptr && mov->LastForm->PrevForm != nullptr) {
          cut = mov;
          cutLast = mov->LastForm;
          mov->LastForm = mov->LastForm->PrevForm;
        }
        if (v == RecordDropped) obj->opRecords[run.ops.front() - 1] = nullptr;
        if (v == NoIndex) zav::x64::SetFormIndexWalk(obj.a, true);
        if (v == Leftovers) {  // request groups some caller wrote and never handed over
          obj->reg1 = RCX;
          obj->mem2 = 1;
          obj->imm1 = 7;
          obj->imm2 = -9;
        }
        if (v == Unreset) obj->formIndex->operandsReset = false;
      };
      const std::string name = std::string(run.name) + " variant " + std::to_string(v);
      {
        set(k);
        memset(kBuf, 0xCC, sizeof kBuf);
        const Outcome before = CaptureRequest(k, 1, "");
        const int64_t locBefore = k->locCounter;
        g_listed.clear();
        CaptureStdout cap;
        CaptureStderr err;
        uint64_t written = zav::AsmWriteKeptRun(k.a, keptRun, kBuf);
        int64_t r = 1;
        if (written == 0) {
          EXPECT_TRUE(CaptureRequest(k, 1, "") == before) << name << ": a refusal changed the state";
          EXPECT_EQ(k->locCounter, locBefore) << name;
          EXPECT_EQ(kBuf[0], 0xCC) << name << ": a refusal wrote";
          r = emitRun(k, run, kBuf, &written);
        } else {
          ++keptWritten;
          EXPECT_TRUE(v == Plain || v == Leftovers) << name << ": written from its bytes";
          EXPECT_EQ(written, kLen) << name;
        }
        Outcome o = CaptureRequest(k, r, cap.Text() + err.Text());
        o.bytes = AsmObject::Hex(kBuf, static_cast<int64_t>(written));
        o.state.push_back(k->outPtr - kBuf);
        for (const std::string& l : g_listed) o.messages += "|listed " + l;
        kept.push_back(o);
        if (cut != nullptr) cut->LastForm = cutLast;
        cut = nullptr;
      }
      {
        set(g);
        memset(gBuf, 0xCC, sizeof gBuf);
        g_listed.clear();
        CaptureStdout cap;
        CaptureStderr err;
        const int64_t r = emitRun(g, run, gBuf, &gLen);
        Outcome o = CaptureRequest(g, r, cap.Text() + err.Text());
        o.bytes = AsmObject::Hex(gBuf, static_cast<int64_t>(gLen));
        o.state.push_back(g->outPtr - gBuf);
        for (const std::string& l : g_listed) o.messages += "|listed " + l;
        whole.push_back(o);
        if (cut != nullptr) cut->LastForm = cutLast;
        cut = nullptr;
      }
      names.push_back(name);
    }
  }
  (void)CompareOutcomes(kept, whole, [&](size_t i) { return names[i]; });
  // Written from its bytes in the states it was kept in (request groups
  // left over are cleared as the requests clear them), in no other.
  EXPECT_EQ(keptWritten, 2 * static_cast<int>(kRuns.size()));
}

// mov qword [base + disp], value written straight (AsmStoreImmAt) gives
// what the request handed over whole gives, each case twice in a row (the
// second from the remembered bytes): the bytes, the result, messages and
// every field the encoding leaves, the listing's calls, over bases that need
// no SIB byte and those that do, displacements and values at the edges of
// their widths, the code modes, the caller's flags, a suppressed request and
// request groups left in the object.
// Where it does not write, nothing is written and nothing changed, and the
// request is handed over instead.
TEST(FormIndex, AnImmediateStoreWrittenStraightIsTheRequestsOwn) {
  using namespace zav_test;
  AsmObject straight, requested;
  straight.LoadShipped();
  requested.LoadShipped();
  const int64_t kBases[] = {R8, R11, R12, R13, R14, R15, RAX, RBP, RSP, 0};
  const int64_t kDisps[] = {0, 1, 0x7F, 0x80, 0xFF, 0x1A8, 0x7FFFFFFF, 0x80000000LL, -1, -128, -129,
                            INT32_MIN, INT32_MIN - 1LL};
  const int64_t kValues[] = {0, 1, 42, 0x7F, 0x80, 0xFFFF, 0x10000, INT32_MAX, 0x80000000LL,
                             0xFFFFFFFFLL, -1, -129, INT32_MIN, INT32_MIN - 1LL};
  enum Variant { Plain, Listed, Leftovers, Mode16, Disp32, Skipped, ObjectSizeA, ImmFlag, Wide, Far, Rel, Lock };
  const Variant kVariants[] = {Plain, Listed, Leftovers, Mode16, Disp32, Skipped, ObjectSizeA, ImmFlag, Wide,
                               Far, Rel, Lock};
  auto set = [](AsmObject& obj, Variant v) {
    obj->b32 = v == Mode16 ? 0 : 1;
    obj->bDisp32 = v == Disp32 ? 1 : 0;
    obj->bSkip = v == Skipped ? 1 : 0;
    obj->szA = v == ObjectSizeA ? 16 : 0;
    obj->bImm = v == ImmFlag ? 1 : 0;
    obj->wide1 = v == Wide ? 1 : 0;
    obj->bFar = v == Far ? 1 : 0;
    obj->bRel = v == Rel ? 1 : 0;
    obj->repLock = v == Lock ? 1 : 0;
    obj->listing = v == Listed ? 1 : 0;
    obj->listCallback = [](uint8_t* at, int64_t count, void*) {
      g_listed.push_back(AsmObject::Hex(at, count));
    };
    if (v == Leftovers) {  // request groups some caller wrote and never handed over
      obj->reg1 = RCX;
      obj->mem2 = 1;
      obj->imm1 = 7;
      obj->imm2 = -9;
      obj->numOper = 1;
      obj->bWP = 1;
      obj->PtrSz = 16;
      obj->b32Op = 1;
      obj->szB = 8;
    }
    obj->outPtr = nullptr;
  };
  auto clear = [](AsmObject& obj) {
    obj->b32 = 1;
    obj->bDisp32 = obj->bSkip = obj->szA = obj->bImm = obj->wide1 = obj->bFar = obj->bRel = obj->repLock = 0;
    obj->listing = 0;
    zav::AsmResetOperands(obj.a);
  };
  auto request = [](AsmObject& obj, int64_t base, int64_t disp, int64_t value) {
    Site s{zav::OpMov, {}};
    s.w.numOper = 2;
    s.w.mem1 = 1;
    s.w.reg1 = base;
    s.w.imm1 = disp;
    s.w.imm2 = value;
    s.w.bWP = 1;
    s.w.PtrSz = 32;
    return EmitWhole(obj, s);
  };
  std::vector<Outcome> direct, whole;
  std::vector<std::string> names;
  int written = 0, written8 = 0;
  for (int64_t base : kBases) {
    for (int64_t disp : kDisps) {
      for (int64_t value : kValues) {
        for (Variant v : kVariants) {
          for (int repeat = 0; repeat < 2; ++repeat) {
            const std::string name = "base " + std::to_string(base) + " disp " + std::to_string(disp) +
                                     " value " + std::to_string(value) + " variant " + std::to_string(v) +
                                     " repeat " + std::to_string(repeat);
            {
              set(straight, v);
              memset(straight.out, 0xCC, sizeof straight.out);
              const Outcome before = CaptureRequest(straight, 1, "");
              g_listed.clear();
              CaptureStdout cap;
              CaptureStderr err;
              int64_t r = zav::AsmStoreImmAt(straight.a, base, disp, value, straight.out);
              if (r == 0) {
                EXPECT_TRUE(CaptureRequest(straight, 1, "") == before) << name << ": a refusal changed the state";
                EXPECT_EQ(straight.out[0], 0xCC) << name << ": a refusal wrote";
                straight->outPtr = nullptr;
                r = request(straight, base, disp, value);
              } else {
                ++written;
                written8 += straight->byteCount == 8 ? 1 : 0;
              }
              Outcome o = CaptureRequest(straight, r, cap.Text() + err.Text());
              for (const std::string& l : g_listed) o.messages += "|listed " + l;
              direct.push_back(o);
            }
            {
              set(requested, v);
              memset(requested.out, 0xCC, sizeof requested.out);
              g_listed.clear();
              CaptureStdout cap;
              CaptureStderr err;
              const int64_t r = request(requested, base, disp, value);
              Outcome o = CaptureRequest(requested, r, cap.Text() + err.Text());
              for (const std::string& l : g_listed) o.messages += "|listed " + l;
              whole.push_back(o);
            }
            names.push_back(name);
            // A refused request leaves its leftovers to the next one of the
            // same road; the next case starts from the reset state.
            if (repeat == 1) {
              clear(straight);
              clear(requested);
            }
          }
        }
      }
    }
  }
  (void)CompareOutcomes(direct, whole, [&](size_t i) { return names[i]; });
  EXPECT_GT(written8, 0) << "a short displacement written straight";
  EXPECT_GT(written - written8, 0) << "a long displacement written straight";
}
