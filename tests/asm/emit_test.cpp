// The emit entry: code-generator requests through AsmEmit, byte for byte,
// and the behaviour of the request path (reset, suppression, callback, the
// records of the operation table, the ARM64 failure trace).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asm_state.h"
#include "asm_test_util.h"
#include "emit_rows.h"

namespace {

using zav_test::AsmObject;
using zav_test::CaptureStderr;
using zav_test::CaptureStdout;
using zav_test::Req;

TEST(AsmEmit, RequestsGiveTheirBytes) {
  AsmObject obj;
  obj.LoadShipped();
  for (const Req& r : zav_test::kEmitRows) {
    zav_test::FillRequest(obj.a, r);
    CaptureStdout cap;
    int64_t result = zav::AsmEmit(obj.a, r.op);
    EXPECT_EQ(result, 1) << r.text << cap.Text();
    EXPECT_EQ(obj.Bytes(), r.hex) << r.text << " (op " << r.op << ")";
    EXPECT_EQ(cap.Text(), "") << r.text;
    // every request starts from empty fields
    EXPECT_EQ(obj->mem1 | obj->reg1 | obj->r1b | obj->imm1 | obj->wide1, 0) << r.text;
    EXPECT_EQ(obj->mem2 | obj->reg2 | obj->r2b | obj->imm2 | obj->wide2, 0) << r.text;
    EXPECT_EQ(obj->numOper, 0) << r.text;
    EXPECT_EQ(obj->bWP, 0) << r.text;
    EXPECT_EQ(obj->b32Op, 0) << r.text;
  }
}

// A refused immediate writes nothing, reports why, clears the request and
// still hands the (empty) instruction to the listing callback.
TEST(AsmEmit, ImmediatesThatA64BitOperationWouldSignExtendAreRefused) {
  AsmObject obj;
  obj.LoadShipped();
  static int64_t listed;
  obj->listCallback = [](uint8_t*, int64_t count, void*) { listed = count; };
  obj->listing = 1;
  for (const Req& r : zav_test::kEmitRefusals) {
    zav_test::FillRequest(obj.a, r);
    obj.out[0] = 0xEE;
    obj->byteCount = 7;
    listed = -1;
    CaptureStdout cap;
    EXPECT_EQ(zav::AsmEmit(obj.a, r.op), 2) << r.text;
    EXPECT_EQ(cap.Text(), "Error: Value out of range\r\n") << r.text;
    EXPECT_EQ(obj->byteCount, 0) << r.text;
    EXPECT_EQ(obj.out[0], 0xEE) << r.text;
    EXPECT_EQ(listed, 0) << r.text;
    EXPECT_EQ(obj->mem1 | obj->reg1 | obj->imm1 | obj->mem2 | obj->reg2 | obj->imm2, 0) << r.text;
    zav::AsmResetOperands(obj.a);
  }
}

TEST(AsmEmit, TheLocationCounterAdvancesOnlyForTableEncodedInstructions) {
  AsmObject obj;
  obj.LoadShipped();
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 1);
  EXPECT_EQ(obj->locCounter, 3);
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpRet), 1);
  EXPECT_EQ(obj->locCounter, 3);
}

TEST(AsmEmit, TheOperationRecordIsFoundOnceAndKept) {
  AsmObject obj;
  obj.LoadShipped();
  EXPECT_EQ(obj->opRecords[0], nullptr);
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 1);
  zav::AsmMnemonic* mov = obj->opRecords[0];
  ASSERT_NE(mov, nullptr);
  EXPECT_STREQ(mov->Name, "MOV");  // found without regard to case
  // Without the list the remembered record still serves.
  zav::AsmMnemonic* list = obj->cmdList;
  obj->cmdList = nullptr;
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 1);
  EXPECT_EQ(obj->opRecords[0], mov);
  // A record that is not there yet gives 2 and writes nothing.
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpXor), 2);
  EXPECT_EQ(obj->byteCount, 0);
  obj->cmdList = list;
}

TEST(AsmEmit, TheStringMoveIsNotTheSseMove) {
  AsmObject obj;
  obj.LoadShipped();
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMovsd), 1);
  EXPECT_STREQ(obj->opRecords[zav::OpMovsd - 1]->Name, "MOVSD");
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMovsdSse), 1);
  EXPECT_STREQ(obj->opRecords[zav::OpMovsdSse - 1]->Name, "MOVSD_SSE");
}

TEST(AsmEmit, OperationsOutsideTheTableAndMissingRecords) {
  AsmObject obj;
  obj.LoadShipped();
  for (int64_t op : {0, 69, -1}) {
    obj->byteCount = 7;
    EXPECT_EQ(zav::AsmEmit(obj.a, op), 2);
    EXPECT_EQ(obj->byteCount, 0);
  }
  // pushad has no 64-bit form and no record in the table
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpPushad), 2);
  EXPECT_EQ(obj->byteCount, 0);
}

TEST(AsmEmit, ASuppressedRequestWritesNothingAndStillCallsTheCallback) {
  AsmObject obj;
  obj.LoadShipped();
  static int calls;
  static int64_t seen;
  calls = 0;
  obj->listCallback = [](uint8_t*, int64_t count, void*) {
    ++calls;
    seen = count;
  };
  obj->listing = 1;
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 3);
  obj.out[0] = 0xEE;
  obj->bSkip = 1;
  obj->numOper = 2;
  obj->reg1 = zav_test::RBX;
  obj->imm2 = 5;
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpAdd), 1);
  EXPECT_EQ(obj.out[0], 0xEE);
  EXPECT_EQ(obj->byteCount, 3);  // left from the last encoded instruction
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(obj->reg1 | obj->imm2 | obj->numOper, 0);
}

// The listing callback is entered once for every request the request
// reader takes (through the fields or handed over whole, the first time and
// from the remembered bytes, suppressed, refused) while the listing is on,
// with the request's output place and length; with the listing off it is
// never entered, and the bytes and the state left are the same.
TEST(AsmEmit, TheListingGetsEveryRequestOnlyWhileItIsOn) {
  struct Listed {
    const uint8_t* at;
    int64_t count;
  };
  static std::vector<Listed> listed;
  enum Road { Fields, Whole, Suppressed, Refused };
  struct Case {
    const char* name;
    Road road;
    int64_t op;
    zav::AsmRequestWords w;
  };
  auto words = [](int64_t n, int64_t reg1, int64_t mem2, int64_t reg2, int64_t imm2) {
    zav::AsmRequestWords w;
    w.numOper = n;
    w.reg1 = reg1;
    w.mem2 = mem2;
    w.reg2 = reg2;
    w.imm2 = imm2;
    return w;
  };
  const Case kCases[] = {
      {"mov rax, [rbp+16] by fields", Fields, zav::OpMov, words(2, zav_test::RAX, 1, zav_test::RBP, 16)},
      {"mov rax, [rbp+16] whole", Whole, zav::OpMov, words(2, zav_test::RAX, 1, zav_test::RBP, 16)},
      {"add rbx, 5 whole", Whole, zav::OpAdd, words(2, zav_test::RBX, 0, 0, 5)},
      {"add rbx, 300 by fields", Fields, zav::OpAdd, words(2, zav_test::RBX, 0, 0, 300)},
      {"push r9 whole", Whole, zav::OpPush, words(1, zav_test::R9, 0, 0, 0)},
      {"a suppressed mov", Suppressed, zav::OpMov, words(2, zav_test::RAX, 0, zav_test::RCX, 0)},
      {"lea rax, rcx refused", Refused, zav::OpLea, words(2, zav_test::RAX, 0, zav_test::RCX, 0)},
  };
  std::vector<std::string> bytes[2];
  std::vector<std::vector<int64_t>> states[2];
  for (int on = 0; on < 2; ++on) {
    AsmObject obj;
    obj.LoadShipped();
    obj->listCallback = [](uint8_t* at, int64_t count, void*) { listed.push_back({at, count}); };
    obj->listing = static_cast<uint8_t>(on);
    listed.clear();
    size_t requests = 0;
    // Three rounds: the whole requests of the later ones are written from
    // the remembered bytes.
    for (int round = 0; round < 3; ++round) {
      for (const Case& c : kCases) {
        CaptureStdout cap;
        CaptureStderr err;
        zav::AsmRequestWords w = c.w;
        w.outPtr = obj.out;
        int64_t r;
        if (c.road == Whole) {
          r = zav::AsmEmitRequest(obj.a, c.op, w);
        } else {
          obj->bSkip = c.road == Suppressed ? 1 : 0;
          r = zav::AsmEmitWords(obj.a, c.op, w);
          obj->bSkip = 0;
        }
        EXPECT_EQ(r, c.road == Refused ? 2 : 1) << c.name;
        ++requests;
        if (on == 1) {
          ASSERT_EQ(listed.size(), requests) << c.name << " round " << round;
          EXPECT_EQ(listed.back().at, obj.out) << c.name;
          EXPECT_EQ(listed.back().count, obj->byteCount) << c.name;
        }
        bytes[on].push_back(c.road == Suppressed ? "" : obj.Bytes());
        states[on].push_back({obj->byteCount, obj->locCounter, obj->numOper, obj->mem1 | obj->reg1 | obj->imm1,
                              obj->mem2 | obj->reg2 | obj->imm2, obj->wide1 | obj->wide2 | obj->wideIndex,
                              int64_t{obj->x86Marker}, obj->clearedWordA | obj->clearedWordB});
        if (c.road == Refused) zav::AsmResetOperands(obj.a);
      }
    }
    if (on == 0) {
      EXPECT_TRUE(listed.empty()) << listed.size() << " requests listed with the listing off";
    }
  }
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_EQ(states[0], states[1]);
}

// A value the field cannot hold is refused on every road, also after a
// request of the same fields was written and its bytes remembered: a
// displacement beyond four sign-extended bytes, a count beyond its byte.
TEST(AsmEmit, ValuesBeyondTheirFieldAreRefusedOnEveryRoad) {
  AsmObject obj;
  obj.LoadShipped();
  const struct {
    const char* what;
    int64_t op;
    zav::AsmRequestWords w;
    int64_t fits, refused;  // the value that varies: imm2
    const char* message;
  } kCases[] = {
      {"mov rax, [rbx + d]", zav::OpMov, {2, zav_test::RAX, 0, 0, 0, zav_test::RBX, 1}, 0x7FFFFFFF,
       INT64_C(0x100000000), "Error: Displacement overflow\r\n"},
      {"mov rax, [rbx + d], negative", zav::OpMov, {2, zav_test::RAX, 0, 0, 0, zav_test::RBX, 1},
       INT64_C(-0x80000000), INT64_C(-0x80000001), "Error: Displacement overflow\r\n"},
      {"lea rcx, [rip + d]", zav::OpLea, {2, zav_test::RCX, 0, 0, 0, 0, 1}, 0x40,
       INT64_C(0x80000000), "Error: Displacement overflow\r\n"},
      {"add rax, [r12 + rcx + d]", zav::OpAdd,
       {2, zav_test::RAX, 0, 0, 0, zav_test::R12, 1, zav_test::RCX}, 8, INT64_C(0x200000000),
       "Error: Displacement overflow\r\n"},
      {"sar rbx, n", zav::OpSar, {2, zav_test::RBX, 0, 0, 0, 0, 0, 0, 0, 1, 32, 0, 8}, 3, 300,
       "Error: Value out of range\r\n"},
  };
  for (const auto& c : kCases) {
    for (int round = 0; round < 2; ++round) {
      zav::AsmRequestWords w = c.w;
      w.imm2 = c.fits;
      w.outPtr = obj.out;
      ASSERT_EQ(zav::AsmEmitRequest(obj.a, c.op, w), 1) << c.what;
    }
    for (bool keyed : {true, false}) {
      zav::AsmRequestWords w = c.w;
      w.imm2 = c.refused;
      w.outPtr = obj.out;
      obj.out[0] = 0xEE;
      CaptureStdout cap;
      const int64_t r = keyed ? zav::AsmEmitRequest(obj.a, c.op, w) : zav::AsmEmitWords(obj.a, c.op, w);
      EXPECT_EQ(r, 2) << c.what << (keyed ? " (keyed)" : "");
      EXPECT_EQ(cap.Text(), c.message) << c.what;
      EXPECT_EQ(obj->byteCount, 0) << c.what;
      EXPECT_EQ(obj.out[0], 0xEE) << c.what;
      zav::AsmResetOperands(obj.a);
    }
  }
}

// The assembler language leaves the extension flags of its r8 to r15 set;
// the next request starts without them.
TEST(AsmEmit, ARequestStartsWithoutTheExtensionFlagsOfTheInstructionBefore) {
  AsmObject obj;
  obj.LoadShipped();
  zav_test::ApplyAsm(obj.a, zav_test::ParseAsm("mov rax, qword ptr [r12 + rcx]"));
  ASSERT_EQ(zav::EncodeX86(obj.a, obj.Find("mov"), 1), 1);
  ASSERT_EQ(obj.Bytes(), "49 8B 04 0C");
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->mem2 = 1;
  obj->reg2 = zav_test::RSP;
  obj->r2b = zav_test::RCX;
  obj->imm2 = 16;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 1);
  EXPECT_EQ(obj.Bytes(), "48 8B 44 0C 10");  // mov rax, qword ptr [rsp + rcx + 16]
}

TEST(AsmEmit, ARefusedRequestReportsAndClearsTheRequest) {
  AsmObject obj;
  obj.LoadShipped();
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->reg2 = zav_test::RCX;  // lea takes no register source
  CaptureStdout cap;
  CaptureStderr err;
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpLea), 2);
  std::string diag = err.Text();
  EXPECT_EQ(obj->byteCount, 0);
  EXPECT_EQ(cap.Text(), "Error: Command has not the such operand combination\r\n");
  // the error reporter is the only channel: nothing goes to standard error
  EXPECT_EQ(diag, "");
  EXPECT_EQ(obj->reg1 | obj->reg2, 0);
  EXPECT_EQ(obj->numOper, 2);  // the working state stays until the next reset
}

TEST(AsmEmit, Arm64CodeGoesToTheLoweringAndOnlyFiftyFailuresAreTraced) {
  AsmObject obj;
  obj.LoadShipped();
  obj->arm64Code = 1;
  CaptureStderr err;
  for (int i = 0; i < 55; ++i) {
    obj->numOper = 2;
    obj->reg1 = 1;
    obj->mem2 = 1;
    obj->reg2 = 2;
    obj->imm2 = 0x10;
    EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpSal), 2);  // sal has no ARM64 lowering
  }
  std::string text = err.Text();
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 50);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "[ARM-ASM-FAIL] op=12 n=0 r1=1 m1=0 r2=2 r2b=0 m2=1 imm1=0 imm2=10\n");
  // (the lowering's reset has cleared the operand count, not the request)
  EXPECT_EQ(obj->opRecords[0], nullptr);  // the x86 list was never looked at
}

TEST(AsmEmit, AnArmTableSendsTheRecordToTheArmEncoder) {
  AsmObject obj;
  obj->target = 1;
  // an ARM list whose mov has no forms: the ARM encoder refuses it silently
  char name[] = "MOV";
  zav::AsmMnemonic mov{};
  mov.Name = name;
  obj->cmdList = &mov;
  CaptureStdout cap;
  EXPECT_EQ(zav::AsmEmit(obj.a, zav::OpMov), 2);
  EXPECT_EQ(obj->opRecords[zav::OpMov - 1], &mov);
  EXPECT_EQ(obj->byteCount, 0);
  EXPECT_EQ(cap.Text(), "");
  obj->cmdList = nullptr;
}

TEST(AsmEmit, TheDirectOperationsClearTheRequestToo) {
  AsmObject obj;
  obj.LoadShipped();
  obj->numOper = 2;
  obj->reg1 = zav_test::RAX;
  obj->mem2 = 1;
  obj->reg2 = zav_test::RBX;
  obj->r2b = zav_test::RCX;
  obj->imm2 = 8;
  ASSERT_EQ(zav::AsmEmit(obj.a, zav::OpCmove), 1);
  EXPECT_EQ(obj.Bytes(), "48 0F 44 44 0B 08");
  EXPECT_EQ(obj->mem2 | obj->reg2 | obj->r2b | obj->imm2 | obj->reg1, 0);
}

TEST(AsmEncodeRecord, IntGoesToTheDirectEncoderOthersThroughTheReader) {
  AsmObject obj;
  obj.LoadShipped();
  obj->numOper = 1;
  obj->opA = zav::KindImm;
  obj->valA = 3;
  obj->bValA = 1;
  ASSERT_EQ(zav::AsmEncodeRecord(obj.a, obj.Find("INT")), 1);
  EXPECT_EQ(obj.Bytes(), "CD 03");
  obj->numOper = 0;
  ASSERT_EQ(zav::AsmEncodeRecord(obj.a, obj.Find("RET")), 1);
  EXPECT_EQ(obj.Bytes(), "C3");
  EXPECT_EQ(obj->bAsm64, 0);  // reset after the instruction
}

TEST(AsmResetOperands, ClearsTheInstructionStateOnly) {
  AsmObject obj;
  obj->opA = 3;
  obj->regA = 2;
  obj->baseCode = 4;
  obj->bOp66 = 1;
  obj->PtrSz = 16;
  obj->reg1 = 5;
  obj->byteCount = 9;
  obj->modMod = 0x40;
  obj->b32 = 1;
  obj->bDisp32 = 1;
  EXPECT_EQ(zav::AsmResetOperands(obj.a), 0);
  EXPECT_EQ(obj->opA, 0);
  EXPECT_EQ(obj->regA, -1);
  EXPECT_EQ(obj->baseCode, -1);
  EXPECT_EQ(obj->scale, -1);
  EXPECT_EQ(obj->bOp66, 0);
  EXPECT_EQ(obj->PtrSz, 0);
  EXPECT_EQ(obj->x86Marker, -1);
  EXPECT_EQ(obj->reg1, 5);        // the request is the reader's to clear
  EXPECT_EQ(obj->byteCount, 9);   // the last length stays
  EXPECT_EQ(obj->modMod, 0x40);
  EXPECT_EQ(obj->b32, 1);
  EXPECT_EQ(obj->bDisp32, 1);
  obj->target = 1;
  obj->armKind[2] = 5;
  obj->opA = 3;
  zav::AsmResetOperands(obj.a);
  EXPECT_EQ(obj->armKind[2], -1);
  EXPECT_EQ(obj->armValue[5], -1);
  EXPECT_EQ(obj->opA, 3);  // the x86 state is not touched with an ARM table
}

TEST(AsmResetTarget, BackTo32BitX86WithoutArmState) {
  AsmObject obj;
  obj->b32 = 0;
  obj->target = 1;
  obj->arm64Code = 1;
  obj->bDisp32 = 1;
  obj->bAsm64 = 1;
  obj->armValue[0] = 7;
  zav::AsmResetTarget(obj.a);
  EXPECT_EQ(obj->b32, 1);
  EXPECT_EQ(obj->target, 0);
  EXPECT_EQ(obj->arm64Code, 0);
  EXPECT_EQ(obj->bDisp32, 0);
  EXPECT_EQ(obj->bAsm64, 0);
  EXPECT_EQ(obj->armValue[0], -1);
}

}  // namespace
