// The variable loader of native code: each operand kind's sequence and the
// state it leaves, on x86-64 (read back with llvm-mc) and in its ARM64
// words where the loader writes them itself; x86-64 loads run on an
// executable page and give the variable's value.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "operand_test_util.h"

namespace zav::codegen_test {
namespace {

// Builds operand records by hand, has LoadVarOperand write native code for them into the bench's
// buffer, and compares that code with an expected listing, byte string or word list. Each load
// also reports a state that tells what the result register now holds, such as an address, a value
// or a variant element. The bench carries the compiler, the record pool and the byte count n that
// the loader advances. Reading the code back starts a fresh piece, so successive loads on one
// bench are compared on their own. Two tests also run the generated code against real data.
struct LoadCase {
  const char* name;
  int64_t kind;
  int64_t type;
  int64_t mode;
  const char* listing;
  uint64_t state;
};

// Frame variables, frame temporaries and the current object: the base is
// always the address; the value only for a temporary that asks for it.
TEST(VariableLoading, FrameKindsLeaveAddressesAndTemporariesTheirValue) {
  REQUIRE_LLVM_MC();
  // Asking for Value does not guarantee one: a local int still comes back as lea with the state
  // Address, so a caller has to look at the state before it uses rax as a number. Among
  // temporaries the type decides as well: the int is loaded by mov, while the double stays at its
  // address.
  const LoadCase cases[] = {
      {"local int, value asked", OperandKind::Local, TypeCode::Int, LoadMode::Value,
       "lea rax, [rbp - 40]", ResultReg::Address},
      {"parameter int", OperandKind::LookupLocal, TypeCode::Int, LoadMode::Value,
       "lea rax, [rbp - 40]", ResultReg::Address},
      {"temporary int", OperandKind::FrameTemp, TypeCode::Int, LoadMode::Value,
       "mov rax, qword ptr [rbp - 40]", ResultReg::Value},
      {"temporary double", OperandKind::FrameTemp, TypeCode::CDouble, LoadMode::Value,
       "lea rax, [rbp - 40]", ResultReg::Address},
      {"temporary int, address", OperandKind::FrameTemp, TypeCode::Int, LoadMode::Address,
       "lea rax, [rbp - 40]", ResultReg::Address},
      {"local pushed", OperandKind::Local, TypeCode::Int, LoadMode::Push,
       "lea rax, [rbp - 40]; push rax", ResultReg::Address},
      {"current object", kCurrentObjectKind, 0, LoadMode::Value, "lea rax, [rbp + 16]",
       ResultReg::Address},
  };
  for (const LoadCase& k : cases) {
    // A new bench for each row keeps the result state, the byte count and the error list of one
    // case out of the next.
    OperandBench b;
    ExprOperand* op;
    // The kind decides what stands behind the operand: a TempVarRecord for a temporary, no record
    // at all for the current object, and a VarRecord for the rest. That is why the three are built
    // apart.
    if (k.kind == OperandKind::FrameTemp) {
      TempVarRecord* t = b.p.Temp(k.type);
      t->offset = -40;
      op = b.p.Operand(k.kind, t);
    } else if (k.kind == kCurrentObjectKind) {
      op = b.p.Operand(k.kind);
    } else {
      VarRecord* v = b.p.Var(k.type, k.kind == OperandKind::Local ? int64_t{Storage::Local} : int64_t{0});
      v->offset = -40;
      op = b.p.Operand(k.kind, v);
    }
    EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, k.mode), k.state) << k.name;
    // The state is returned and also kept in the shared OperandState, where later primitives such
    // as EmitLoadThroughResult look it up, so both have to agree.
    EXPECT_EQ(Cx().Operands->OperandState.ResultState, k.state) << k.name;
    EXPECT_EQ(b.Listing(), k.listing) << k.name;
    EXPECT_TRUE(b.m.errors().empty()) << k.name;
  }
}

// Structs in the frame: a struct held in the frame is addressed even with a
// member selected; one passed in memory is reached through the pointer its
// slot holds.
TEST(VariableLoading, StructsInTheFrameAndTheirMembers) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  ClassRecord* s = b.p.Struct({TypeCode::Int, TypeCode::Int});
  VarRecord* member = b.p.Member(s, TypeCode::Int);
  member->offset = 8;
  VarRecord* local = b.p.StructVar(s, Storage::Local);
  local->offset = -32;
  ExprOperand* op = b.p.Operand(OperandKind::Local, local);
  op->MmbrVar = reinterpret_cast<uint64_t>(member);
  // The frame address, the member's offset and the load are separate steps: -32 + 8 puts the
  // member at rbp - 24, and as it is an int its value is loaded and the state becomes Value.
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.Listing(), "lea rax, [rbp - 32]; add rax, 8; mov rax, qword ptr [rax]");

  ClassRecord* pair = b.p.Struct({TypeCode::Int, TypeCode::Int});
  VarRecord* inRegisters = b.p.StructVar(pair, 18);  // a parameter
  inRegisters->offset = 16;
  ExprOperand* r = b.p.Operand(OperandKind::LookupLocal, inRegisters);
  // The member was made for the first struct, but the expected code depends on nothing more of it
  // than its offset, so 16 + 8 is the address here. Address mode drops the final load seen above.
  r->MmbrVar = reinterpret_cast<uint64_t>(member);
  (void)LoadVarOperand(b.c(), r, &b.n, LoadMode::Address);
  EXPECT_EQ(b.Listing(), "lea rax, [rbp + 16]; add rax, 8")
      << "a struct parameter passed in registers is held in the frame";

  ClassRecord* big = b.p.Struct({TypeCode::Int, TypeCode::Int, TypeCode::Int});
  VarRecord* param = b.p.StructVar(big, 0);
  param->offset = 24;
  ExprOperand* p = b.p.Operand(OperandKind::LookupLocal, param);
  // With three 8-byte fields the struct no longer travels in registers, so the slot at rbp + 24
  // holds a pointer. The loader therefore emits mov instead of lea, yet the state is still
  // Address: the mov fetched where the struct lives, not its contents.
  EXPECT_EQ(LoadVarOperand(b.c(), p, &b.n, LoadMode::Address), ResultReg::Address);
  EXPECT_EQ(b.Listing(), "mov rax, qword ptr [rbp + 24]") << "a struct passed in memory";
}

// A parameter passed by reference: its slot holds the variable's address,
// so the loader hands out that address (stores through it reach the
// caller's variable), and a member is reached through the variable.
TEST(VariableLoading, ByReferenceParametersFollowTheirSlot) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  VarRecord* ref = b.p.Var(TypeCode::Int, Storage::ByRef);
  ref->offset = 16;
  // Two operand kinds can name the same by-reference variable, and both have to follow the slot. A
  // lea here would give the address of the slot, and a store through it would overwrite the
  // pointer instead of the caller's variable.
  for (int64_t kind : {OperandKind::LookupLocal, OperandKind::RefParam}) {
    ExprOperand* op = b.p.Operand(kind, ref);
    EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Address), ResultReg::Address);
    EXPECT_EQ(b.Listing(), "mov rax, qword ptr [rbp + 16]") << kind;
  }
  VarRecord* object = b.p.Var(TypeCode::Object, Storage::ByRef);
  object->offset = 24;
  // Level 1 makes the variable itself a pointer to an object, which adds a second indirection on
  // top of the reference. The first mov fetches the variable's address from the slot, the second
  // the object pointer stored there, and only then can the member's 8 be added.
  object->level = 1;
  VarRecord* member = b.p.Var(TypeCode::Int, 0);
  member->offset = 8;
  ExprOperand* op = b.p.Operand(OperandKind::LookupLocal, object);
  op->MmbrVar = reinterpret_cast<uint64_t>(member);
  (void)LoadVarOperand(b.c(), op, &b.n, LoadMode::Address);
  EXPECT_EQ(b.Listing(),
            "mov rax, qword ptr [rbp + 24]; mov rax, qword ptr [rax]; add rax, 8")
      << "the object pointer is the referenced variable's value";

  // Run: the referenced int receives a store through the loaded address.
  b.Clear();
  ExprOperand* plain = b.p.Operand(OperandKind::LookupLocal, ref);
  (void)LoadVarOperand(b.c(), plain, &b.n, LoadMode::Address);
  const uint8_t store[] = {0x48, 0x89, 0x38};  // mov qword ptr [rax], rdi
  // The store is appended by hand right behind the loader's code, and n has to grow by its three
  // bytes so that it is part of the code that runs.
  std::memcpy(b.c()->InstrBuf + b.n, store, sizeof store);
  b.n += sizeof store;
  volatile int64_t target = 0;  // written by the generated code
  uint64_t frame[4] = {};
  // The first argument of Run serves as rbp and the second as rdi. Slots are eight bytes wide, so
  // [rbp + 16] is frame[16 / 8], that is frame[2]. The value handed back is rax, which still holds
  // the loaded address after the store.
  frame[2] = reinterpret_cast<uint64_t>(&target);  // [rbp + 16]
  EXPECT_EQ(b.Run(reinterpret_cast<uint64_t>(frame), 77), reinterpret_cast<uint64_t>(&target));
  EXPECT_EQ(target, 77);
  EXPECT_EQ(frame[2], reinterpret_cast<uint64_t>(&target)) << "the slot itself is untouched";
}

// Globals of native code: one instruction by width and sign, its
// displacement queued for relocation at + 3.
TEST(VariableLoading, GlobalsLoadByWidthAndSign) {
  REQUIRE_LLVM_MC();
  struct Row {
    int64_t type;
    int64_t mode;
    const char* listing;
    uint64_t state;
  } rows[] = {
      {TypeCode::SDword, LoadMode::Value, "movsxd rax, dword ptr [rip + 64]", ResultReg::Value},
      {TypeCode::Dword, LoadMode::Value, "mov eax, dword ptr [rip + 64]", ResultReg::Value},
      {TypeCode::Char, LoadMode::Value, "movsx rax, byte ptr [rip + 64]", ResultReg::Value},
      {TypeCode::Word, LoadMode::Value, "movzx rax, word ptr [rip + 64]", ResultReg::Value},
      {TypeCode::Int, LoadMode::Value, "mov rax, qword ptr [rip + 64]", ResultReg::Value},
      {TypeCode::CDouble, LoadMode::Value, "lea rax, [rip + 64]", ResultReg::Address},
      {TypeCode::Int, LoadMode::Address, "lea rax, [rip + 64]", ResultReg::Address},
  };
  for (const Row& r : rows) {
    OperandBench b;
    VarRecord* g = b.p.Var(r.type, Storage::Global);
    // The data offset shows up unchanged as the rip displacement, because the listing is taken
    // before relocation turns it into a real distance.
    g->offset = 64;
    ExprOperand* op = b.p.Operand(OperandKind::Global, g);
    EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, r.mode), r.state) << r.type;
    // Reading the listing resets the count, so the length is saved first.
    const uint64_t length = b.n;
    EXPECT_EQ(b.Listing(), r.listing) << r.type;
    ASSERT_EQ(b.c()->ArmRelocCount, 1u) << r.type;
    // The displacement is the last four bytes of the instruction, so its position depends on the
    // opcode: byte 3 of the 7-byte movsxd, but byte 4 of the 8-byte movsx. Counting back from the
    // end covers every row.
    EXPECT_EQ(b.c()->ArmRelocQueue[0], length - 4) << "the displacement is queued";
  }
}

// Runs the loads that the previous test compares as text. The stored values are picked so that a
// wrong extension changes the result: -5 read as an unsigned dword must give 0xFFFFFFFB, and
// 0x8001 read as a signed word must give 32769 - 65536 = -32767.
TEST(VariableLoading, GlobalsGiveTheirValuesWhenRun) {
  struct Row {
    int64_t type;
    int64_t stored;
    uint64_t expected;
  } rows[] = {
      {TypeCode::SDword, -5, static_cast<uint64_t>(-5)},
      {TypeCode::Dword, -5, 0xFFFFFFFBu},
      {TypeCode::Char, 0x80, static_cast<uint64_t>(-128)},
      {TypeCode::Byte, 0x1FF, 0xFF},
      {TypeCode::SWord, 0x8001, static_cast<uint64_t>(int64_t{-32767})},
      {TypeCode::Int, -7, static_cast<uint64_t>(-7)},
  };
  for (const Row& r : rows) {
    OperandBench b;
    b.ReserveData(64);
    // Eight bytes are written whatever the variable's width, so the bytes behind a narrow variable
    // can be nonzero. For 0x1FF in a Byte the neighbour holds 1, and a load wider than one byte
    // would return more than 0xFF.
    b.PutData<int64_t>(16, r.stored);
    VarRecord* g = b.p.Var(r.type, Storage::Global);
    g->offset = 16;
    (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, g), &b.n, LoadMode::Value);
    EXPECT_EQ(b.Run(), r.expected) << r.type;
  }
}

// Thread-context residents, thread-local and symbol-reached globals.
TEST(VariableLoading, ContextResidentThreadLocalAndExternGlobals) {
  OperandBench b;
  VarRecord* resident = b.p.Var(TypeCode::SWord, Storage::Global);
  resident->offset = 0x300;
  // The flag moves the variable out of module data: its offset now counts from the thread context
  // in r13. That register is valid at run time as it stands, which is why nothing is queued for
  // relocation.
  SetVarFlag(resident, VarFlag::ContextResident);
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, resident), &b.n, LoadMode::Value);
  EXPECT_EQ(b.HexOf(), "49 0F BF 85 00 03 00 00") << "movsx rax, word ptr [r13 + 0x300]";
  EXPECT_EQ(b.c()->ArmRelocCount, 0u) << "no relocation";

  VarRecord* tls = b.p.Var(TypeCode::Int, Storage::Global);
  tls->offset = 0x40;
  // A thread-local needs three steps on x86-64: fs:[0] gives the thread's own base address, lea
  // adds the variable's offset 0x40, and the last mov reads through the sum. The state of the
  // context-resident load before it has no influence on these bytes.
  tls->threadLocal = 1;
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, tls), &b.n, LoadMode::Value);
  EXPECT_EQ(b.HexOf(), "64 48 8B 04 25 00 00 00 00 48 8D 80 40 00 00 00 48 8B 80 00 00 00 00")
      << "mov rax, fs:[0]; lea rax, [rax + 0x40]; mov rax, [rax + 0]";

  VarRecord* ext = b.p.Var(TypeCode::Int, Storage::Global);
  ext->offset = 0x88;
  // Linkage switches to access by symbol. The offset 0x88 must not reach the displacement then, so
  // the field is zero where a plain global would have carried 88 00 00 00.
  ext->linkage = 1;
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, ext), &b.n, LoadMode::Value);
  EXPECT_EQ(b.HexOf(), "48 8B 05 00 00 00 00") << "the field counts from the variable itself";
  EXPECT_TRUE(b.m.errors().empty());
}

// ARM64: the words the loader writes itself.
TEST(VariableLoading, Arm64GlobalsAndContextResidents) {
  struct Row {
    int64_t type;
    std::vector<uint32_t> tail;  // after adrp / add
    uint64_t state;
  } rows[] = {
      {TypeCode::SDword, {0xB9800000}, ResultReg::Value},   // ldrsw x0, [x0]
      {TypeCode::Dword, {0xB9400000}, ResultReg::Value},    // ldr w0, [x0]
      {TypeCode::Int, {0xF9400000}, ResultReg::Value},      // ldr x0, [x0]
      {TypeCode::CDouble, {0xF9400000}, ResultReg::Value},  // a double is loaded on ARM64
  };
  for (const Row& r : rows) {
    OperandBench b(Target::Arm64);
    VarRecord* g = b.p.Var(r.type, Storage::Global);
    g->offset = 0x10;
    // A double gives Value here but Address on x86-64, so code shared by both targets has to go by
    // the state and not by the type.
    EXPECT_EQ(LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, g), &b.n, LoadMode::Value),
              r.state);
    std::vector<uint32_t> words = b.WordsOf();
    ASSERT_EQ(words.size(), 2 + r.tail.size()) << r.type;
    EXPECT_EQ(words[0], 0x90000000u) << "adrp x0";
    EXPECT_EQ(words[1], 0x91004000u) << "add x0, x0, #0x10";
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 2, words.end()), r.tail) << r.type;
    // The adrp and add together form one address, and the pair takes a single entry in the queue.
    EXPECT_EQ(b.c()->ArmRelocCount, 1u);
  }
  OperandBench b(Target::Arm64);
  VarRecord* near = b.p.Var(TypeCode::Int, Storage::Global);
  near->offset = 0x1234;
  SetVarFlag(near, VarFlag::ContextResident);
  VarRecord* far = b.p.Var(TypeCode::Int, Storage::Global);
  // The offset goes into x16 in 16-bit pieces and is then added to x21, the context base on this
  // target. 0x1234 fits one movz, while 0x12345 splits into movz 0x2345 and movk 1 shifted by 16,
  // since 1 * 65536 + 0x2345 = 0x12345.
  far->offset = 0x12345;
  SetVarFlag(far, VarFlag::ContextResident);
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, near), &b.n, LoadMode::Value);
  EXPECT_EQ(b.WordsOf(), (std::vector<uint32_t>{0xD2824690, 0x8B1002A0, 0xF9400000}));
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Global, far), &b.n, LoadMode::Address);
  EXPECT_EQ(b.WordsOf(), (std::vector<uint32_t>{0xD28468B0, 0xF2A00030, 0x8B1002A0}))
      << "a 17-bit offset takes the movk; no load for an address";
}

// The ARM64 tests compare against words written as constants, so this one has llvm-mc confirm that
// those constants mean the intended instructions. When an expected word changes above, its row
// here should change with it.
TEST(VariableLoading, Arm64WordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckArmRows({
      {{0xD2824690, 0x8B1002A0, 0xF9400000}, "movz x16, #0x1234; add x0, x21, x16; ldr x0, [x0]"},
      {{0xD28468B0, 0xF2A00030}, "movz x16, #0x2345; movk x16, #1, lsl #16"},
      {{0x90000000, 0x91004000}, "adrp x0, 0; add x0, x0, #0x10"},
  });
}

// Members of the current object: a variable bound to the method's class,
// one found by its name in a base class (bound to the method's class), and
// a local found in the chain (bound where it was found).
TEST(VariableLoading, MembersOfTheCurrentObject) {
  OperandBench b;
  ClassRecord* base = b.p.Class(ClassKind::Class, 32);
  ClassRecord* cls = b.p.Class(ClassKind::Class, 48);
  b.p.SetBase(cls, base);
  VarRecord* inherited = b.p.Member(base, TypeCode::SDword, "count");
  inherited->offset = 0x20;
  // A null owner is what starts the search by name through the class chain. Once the load has set
  // the owner, the same record counts as bound, so each part of this test uses a record of its
  // own.
  inherited->owner = nullptr;  // not yet bound
  b.Enter(cls);
  ExprOperand* op = b.p.Operand(OperandKind::Global, inherited);
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.HexOf(), "48 8B 45 10 48 63 80 20 00 00 00")
      << "mov rax, [rbp + 16]; movsxd rax, dword ptr [rax + 0x20]";
  EXPECT_EQ(inherited->owner, cls) << "bound to the method's class";

  VarRecord* local = b.p.Member(base, TypeCode::Int, "slot");
  local->offset = 0x28;
  local->owner = nullptr;
  // Local storage takes the other path: the address is still formed from the object pointer at
  // [rbp + 16], but the load stops at lea even though Value was asked.
  local->storage = Storage::Local;
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::Local, local), &b.n, LoadMode::Value);
  EXPECT_EQ(b.HexOf(), "48 8B 45 10 48 8D 80 28 00 00 00")
      << "mov rax, [rbp + 16]; lea rax, [rax + 0x28]: never the value";
  EXPECT_EQ(local->owner, base) << "bound to the class it was found in";

  // This record would be found by name just like the two before it, so the untouched owner and the
  // plain rbp + 8 show that the operand's kind alone keeps it out of the search.
  VarRecord* param = b.p.Member(base, TypeCode::Int, "other");
  param->owner = nullptr;
  param->offset = 8;
  (void)LoadVarOperand(b.c(), b.p.Operand(OperandKind::LookupLocal, param), &b.n, LoadMode::Address);
  EXPECT_EQ(param->owner, nullptr) << "a parameter is never searched in the class chain";
  EXPECT_EQ(b.HexOf(), "48 8D 45 08") << "lea rax, [rbp + 8]";
}

// Subscripts of a member array in a struct, folded; one subscript leaves a
// row's address; a pointer member is dereferenced before its subscript.
TEST(VariableLoading, MemberSubscriptsFoldConstants) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  ClassRecord* s = b.p.Struct({TypeCode::Int});
  VarRecord* matrix = b.p.Member(s, TypeCode::SDword);
  matrix->offset = 8;
  b.p.SetArray(matrix, {3, 4});
  VarRecord* holder = b.p.StructVar(s, Storage::Local);
  holder->offset = -64;
  // The matrix has rows of four 4-byte elements, so the first subscript counts 16 bytes and the
  // second 4: [1][2] adds 1 * 16 and then 2 * 4. The operand keeps a pointer into this vector,
  // which must therefore outlive the load.
  std::vector<ExprOperand> two = {IntSubscript(1), IntSubscript(2)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, holder);
  op->MmbrVar = reinterpret_cast<uint64_t>(matrix);
  op->MmbrIdxCnt = 2;
  op->MmbrIdx = two.data();
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.Listing(),
            "lea rax, [rbp - 64]; add rax, 8; add rax, 16; add rax, 8; movsxd rax, dword ptr [rax]");

  std::vector<ExprOperand> one = {IntSubscript(1)};
  // The count and the pointer have to be changed together, or the loader would read past the end
  // of the shorter vector. With one subscript of two, rax holds the row's address and the state is
  // nevertheless Value, because that address is what the expression stands for.
  op->MmbrIdxCnt = 1;
  op->MmbrIdx = one.data();
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.Listing(), "lea rax, [rbp - 64]; add rax, 8; add rax, 16") << "the row decays";

  // Zero subscripts drop their additions but still count as given, so the element is reached and
  // the final load stays.
  std::vector<ExprOperand> zero = {IntSubscript(0), IntSubscript(0)};
  op->MmbrIdxCnt = 2;
  op->MmbrIdx = zero.data();
  (void)LoadVarOperand(b.c(), op, &b.n, LoadMode::Value);
  EXPECT_EQ(b.Listing(), "lea rax, [rbp - 64]; add rax, 8; movsxd rax, dword ptr [rax]")
      << "constant 0 subscripts emit nothing";

  VarRecord* ptr = b.p.Member(s, TypeCode::SDword);
  ptr->offset = 16;
  // For a pointer member the subscript applies to what it points to, so its value must be loaded
  // before 3 * 4 = 12 is added. Adding first would step through the struct instead.
  ptr->level = 1;
  ptr->pointee = TypeCode::SDword;
  std::vector<ExprOperand> three = {IntSubscript(3)};
  op->MmbrVar = reinterpret_cast<uint64_t>(ptr);
  op->MmbrIdxCnt = 1;
  op->MmbrIdx = three.data();
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.Listing(),
            "lea rax, [rbp - 64]; add rax, 16; mov rax, qword ptr [rax]; add rax, 12; movsxd rax, "
            "dword ptr [rax]");
}

// Member values: doubles (and floats on x86-64) stay addressed.
TEST(VariableLoading, MemberValuesByType) {
  REQUIRE_LLVM_MC();
  struct Row {
    bool arm64;
    int64_t type;
    uint64_t state;
    const char* listing;
  } rows[] = {
      {false, TypeCode::CDouble, ResultReg::Address, "mov rax, qword ptr [rip + 8]; add rax, 24"},
      {false, TypeCode::Float, ResultReg::Address, "mov rax, qword ptr [rip + 8]; add rax, 24"},
      {false, TypeCode::Word, ResultReg::Value,
       "mov rax, qword ptr [rip + 8]; add rax, 24; movzx rax, word ptr [rax]"},
      {true, TypeCode::Float, ResultReg::Value, nullptr},
  };
  for (const Row& r : rows) {
    OperandBench b(r.arm64 ? Target::Arm64 : Target::X64);
    VarRecord* object = b.p.Var(TypeCode::Object, Storage::Global);
    object->offset = 8;
    // The global holds a pointer to the object, hence the mov from [rip + 8] in front of the
    // member's 24. Float is the type that splits the targets: it is left addressed on x86-64 and
    // counts as a value on ARM64.
    object->level = 1;
    VarRecord* member = b.p.Var(r.type, 0);
    member->offset = 24;
    ExprOperand* op = b.p.Operand(OperandKind::Global, object);
    op->MmbrVar = reinterpret_cast<uint64_t>(member);
    if (r.arm64) {
      // The request of the offset goes to the ARM64 lowering; the state is
      // the loader's own.
      EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), r.state);
      continue;
    }
    EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), r.state) << r.type;
    EXPECT_EQ(b.Listing(), r.listing) << r.type;
  }
}

// A variant array subscripted: the element through the executive, state 4.
TEST(VariableLoading, VariantElementsAndPartialIndexing) {
  REQUIRE_LLVM_MC();
  OperandBench b;
  b.Enter();
  VarRecord* va = b.p.Var(TypeCode::Variant, Storage::Local);
  va->offset = -24;
  va->dims = 1;
  std::vector<ExprOperand> subs = {IntSubscript(2)};
  ExprOperand* op = b.p.Operand(OperandKind::Local, va);
  op->IdxCnt = 1;
  op->Idx = subs.data();
  // VariantElement is a state of its own, so a caller can tell an element fetched by the executive
  // from a plain address or value. The number of subscripts is left in LastSubCount for whoever
  // handles the element next.
  EXPECT_EQ(LoadVarOperand(b.c(), op, &b.n, LoadMode::Value), ResultReg::VariantElement);
  EXPECT_EQ(b.c()->LastSubCount, 1u);

  // The code of the variant load was not read back, so it has to be dropped here, or the listing
  // below would begin with it.
  b.Clear();
  VarRecord* grid = b.p.Var(TypeCode::SDword, Storage::Local);
  grid->offset = -96;
  b.p.SetArray(grid, {4, 4});
  // One subscript on a 4 by 4 grid of 4-byte elements selects row 1 at 1 * 16 bytes, and no
  // element is loaded because a dimension is still open.
  std::vector<ExprOperand> row = {IntSubscript(1)};
  ExprOperand* g = b.p.Operand(OperandKind::Local, grid);
  g->IdxCnt = 1;
  g->Idx = row.data();
  EXPECT_EQ(LoadVarOperand(b.c(), g, &b.n, LoadMode::Value), ResultReg::Value);
  EXPECT_EQ(b.Listing(), "lea rax, [rbp - 96]; add rax, 16") << "no load";
  EXPECT_TRUE(b.m.errors().empty()) << b.m.AllErrors();
}

// Native code refuses to follow an arena pointer, and still emits the load.
TEST(VariableLoading, ArenaPointersAreRefusedOncePerCall) {
  OperandBench b;
  VarRecord* arena = b.p.Var(TypeCode::Pointer, Storage::Local);
  arena->level = 1;
  arena->pointee = TypeCode::SDword;
  arena->arenaPointer = 1;
  arena->offset = -8;
  VarRecord* member = b.p.Var(TypeCode::Int, 0);
  member->offset = 4;
  ExprOperand* op = b.p.Operand(OperandKind::Local, arena);
  // Even a request for an address has to follow the pointer, since the member lives behind it;
  // that is the step being refused. The load goes on after the error, so exactly one message is
  // expected and a caller still finds code in the buffer.
  op->MmbrVar = reinterpret_cast<uint64_t>(member);
  (void)LoadVarOperand(b.c(), op, &b.n, LoadMode::Address);
  ASSERT_EQ(b.m.errors().size(), 1u);
  EXPECT_NE(b.m.errors()[0].find(kMsgArenaNative), std::string::npos);
  EXPECT_GT(b.n, 0u) << "the load is still emitted";
  EXPECT_EQ(b.c()->errorSeen, 1u) << "the compilation fails";
}

// Kinds the loader does not know go to the resolver and give state 0; a
// null operand gives 0 and no bytes.
TEST(VariableLoading, OtherKindsGoToTheResolver) {
  OperandBench b;
  // A null operand returns before anything is written, so the count stays at 0 and the buffer
  // needs no reset.
  EXPECT_EQ(LoadVarOperand(b.c(), nullptr, &b.n, LoadMode::Value), ResultReg::None);
  EXPECT_EQ(b.n, 0u);
  VarRecord* shared = b.p.Var(TypeCode::Int, 33);
  shared->offset = 0x18;
  // None does not mean that no code was written: the resolver leaves the variable's address in
  // rax, built from a base read at [r13 + 512] plus 0x18. Compare the count, not the state, to
  // tell this from the null operand.
  EXPECT_EQ(LoadVarOperand(b.c(), b.p.Operand(OperandKind::Shared, shared), &b.n, LoadMode::Value),
            ResultReg::None);
  EXPECT_EQ(b.HexOf(), "49 8B 85 00 02 00 00 48 8D 40 18")
      << "mov rax, [r13 + 512]; lea rax, [rax + 0x18]";
}

}  // namespace
}  // namespace zav::codegen_test
