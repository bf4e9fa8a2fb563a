// The inline numeric conversion of native code (ConvertNumeric): the value
// of an operand converted between the integer types (int, int64, the C
// integers of 1, 2, 4 and 8 bytes, objects and pointers) and doubles, and
// stored into its destination, with no run-time call. The value travels
// in the result register as a 64-bit pattern (a double as its bits); the
// conversion itself uses xmm0 / d0, and on x86-64 xmm1, rcx and rdx for the
// unsigned 64-bit forms.
//
// Pairs it does not handle (a double to an object or pointer, the C float
// in either role, every non-numeric type) answer 0 before anything is
// emitted: the general converter then takes over.
#include "codegen/code_buffer.h"
#include "codegen/codegen.h"
#include "codegen/detail/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operations.h"

namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kCallResultKind = 30;
constexpr int64_t kInt64ConstKind = 5;
constexpr int64_t kIntConstKind = 6;
constexpr int64_t kCPointerType = 19;

bool IsDouble(int64_t t) { return t == TypeCode::Float || t == TypeCode::CDouble; }
bool IsIntegerLike(int64_t t) { return IsIntegerType(t) || t == TypeCode::Object || t == kCPointerType; }

void Put(TYantCompiler* c, uint64_t* count, std::initializer_list<uint8_t> bytes) {
  *count += gen_x64::PutBytes(c->InstrBuf + *count, bytes);
}
void PutWord(TYantCompiler* c, uint64_t* count, uint32_t w) {
  StoreLe32(c->InstrBuf + *count, w);
  *count += 4;
}

// What the classification found.
struct Source {
  int64_t type = 0;
  bool constant = false;
  bool element = false;
};

// Step 1: the source's type, or false when no case applies.
bool Classify(const TYantCompiler* c, const ExprOperand* src, int64_t target, Source* s) {
  if (src == nullptr) return false;
  const int64_t kind = OperandKindOf(src);
  switch (kind) {
    case kCallResultKind:
      s->type = c->LastCallType;
      return true;
    case kInt64ConstKind:
    case kIntConstKind:
      s->type = TypeCode::Int;
      s->constant = true;
      return true;
    case OperandKind::Global:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam: {
      const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(src));
      if (!IsRecord(v)) return false;
      const VarRecord* m = OperandMember(src);
      int64_t t = m != nullptr ? m->type : v->type;
      if (src->IdxCnt != 0) {
        if (v->dimList == nullptr && t == TypeCode::Pointer && static_cast<uint64_t>(v->level) == src->IdxCnt) {
          t = v->pointee;
        }
        const bool toInteger = IsIntegerType(target) && IsDouble(t) && m == nullptr;
        const bool fromInteger =
            (IsDouble(target) || IsIntegerType(target)) && IsIntegerType(t) && src->MmbrVar == 0;
        if (!toInteger && !fromInteger) return false;
        s->element = true;
      }
      s->type = t;
      return true;
    }
    case OperandKind::StaticTemp:
    case OperandKind::FrameTemp:
    case OperandKind::StaticMemberTemp:
    case OperandKind::FrameMemberTemp: {
      const auto* r = reinterpret_cast<const TempVarRecord*>(OperandValue(src));
      if (!IsRecord(r)) return false;
      s->type = r->type;
      const VarRecord* m = OperandMember(src);
      if (m != nullptr && src->MmbrIdxCnt == 0 && src->IdxCnt == 0) s->type = m->type;
      if (src->IdxCnt != 0) {
        int64_t element = 0;
        if (IsIndexedPointerOperand(src, &element) &&
            ((IsIntegerType(target) && IsDouble(element)) ||
             (IsDouble(target) && IsIntegerType(element)))) {
          s->type = element;
          s->element = true;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Step 2.
bool PairHandled(int64_t target, int64_t source) {
  return (IsIntegerLike(target) && IsIntegerLike(source)) ||
         (IsIntegerType(source) && IsDouble(target)) || (IsDouble(source) && IsIntegerType(target)) ||
         (IsDouble(source) && IsDouble(target));
}

// rax / x0 = a constant.
void LoadImmediate(TYantCompiler* c, uint64_t* count, int64_t value) {
  if (TargetIsArm64() || (value >= INT32_MIN && value <= INT32_MAX)) {
    (void)MovImm(c, count, AsmReg::Rax, value);
    return;
  }
  Put(c, count, {0x48, 0xB8});  // movabs rax, imm64
  StoreLe32(c->InstrBuf + *count, static_cast<uint32_t>(value));
  StoreLe32(c->InstrBuf + *count + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
  *count += 8;
}

void IntToDouble(TYantCompiler* c, uint64_t* count, int64_t source) {
  const bool arm = TargetIsArm64();
  *count += EmitExtendResultToInt64(c->InstrBuf + *count, source);
  if (source == TypeCode::Qword) {
    if (arm) {
      PutWord(c, count, 0x9E630000);  // ucvtf d0, x0
    } else {
      // A value with the top bit set is halved (its low bit kept), converted
      // and doubled.
      Put(c, count, {0x48, 0x85, 0xC0,                    // test rax, rax
                     0x78, 0x07,                          // js +7
                     0xF2, 0x48, 0x0F, 0x2A, 0xC0,        // cvtsi2sd xmm0, rax
                     0xEB, 0x15,                          // jmp +21
                     0x48, 0x89, 0xC2,                    // mov rdx, rax
                     0x48, 0xD1, 0xEA,                    // shr rdx, 1
                     0x83, 0xE0, 0x01,                    // and eax, 1
                     0x48, 0x09, 0xC2,                    // or rdx, rax
                     0xF2, 0x48, 0x0F, 0x2A, 0xC2,        // cvtsi2sd xmm0, rdx
                     0xF2, 0x0F, 0x58, 0xC0});            // addsd xmm0, xmm0
    }
  } else if (arm) {
    PutWord(c, count, 0x9E620000);  // scvtf d0, x0
  } else {
    Put(c, count, {0xF2, 0x48, 0x0F, 0x2A, 0xC0});  // cvtsi2sd xmm0, rax
  }
  if (arm) {
    PutWord(c, count, 0x9E660000);  // fmov x0, d0
  } else {
    Put(c, count, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
  }
}

void DoubleToInt(TYantCompiler* c, uint64_t* count, int64_t target) {
  const bool arm = TargetIsArm64();
  if (arm) {
    PutWord(c, count, 0x9E670000);  // fmov d0, x0
  } else {
    Put(c, count, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
  }
  const bool narrow = IsNarrowInteger(target);
  if (target == TypeCode::Qword) {
    if (arm) {
      PutWord(c, count, 0x9E790000);  // fcvtzu x0, d0
    } else {
      // From 2^63 up: reduced by 2^63 before the signed conversion, the top
      // bit set back after it.
      Put(c, count, {0x48, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x43,  // mov rcx, 2^63
                     0x66, 0x48, 0x0F, 0x6E, 0xC9,                              // movq xmm1, rcx
                     0x66, 0x0F, 0x2F, 0xC1,                                    // comisd xmm0, xmm1
                     0x73, 0x07,                                                // jae +7
                     0xF2, 0x48, 0x0F, 0x2C, 0xC0,                              // cvttsd2si rax, xmm0
                     0xEB, 0x0E,                                                // jmp +14
                     0xF2, 0x0F, 0x5C, 0xC1,                                    // subsd xmm0, xmm1
                     0xF2, 0x48, 0x0F, 0x2C, 0xC0,                              // cvttsd2si rax, xmm0
                     0x48, 0x0F, 0xBA, 0xF8, 0x3F});                            // btc rax, 63
    }
  } else if (narrow) {
    if (arm) {
      PutWord(c, count, 0x1E780000);  // fcvtzs w0, d0
    } else {
      Put(c, count, {0xF2, 0x0F, 0x2C, 0xC0});  // cvttsd2si eax, xmm0
    }
  } else if (arm) {
    PutWord(c, count, 0x9E780000);  // fcvtzs x0, d0
  } else {
    Put(c, count, {0xF2, 0x48, 0x0F, 0x2C, 0xC0});  // cvttsd2si rax, xmm0
  }
}

// The store of W bytes of the value through the destination's address.
void StoreThroughDestination(TYantCompiler* c, uint64_t* count, ExprOperand* dest, int64_t width) {
  const bool arm = TargetIsArm64();
  if (arm) {
    PutWord(c, count, 0xF81F0FE0);  // str x0, [sp, #-16]!
  } else {
    Put(c, count, {0x50});  // push rax
  }
  const uint64_t wanted = c->LoadAddrOnce;
  c->LoadAddrOnce = 1;
  (void)LoadVarOperand(c, dest, count, LoadMode::Address);
  c->LoadAddrOnce = wanted;
  if (arm) {
    PutWord(c, count, 0xF84107F3);  // ldr x19, [sp], #16
    switch (width) {
      case 1: PutWord(c, count, 0x39000013); break;  // strb w19, [x0]
      case 2: PutWord(c, count, 0x79000013); break;  // strh w19, [x0]
      case 4: PutWord(c, count, 0xB9000013); break;  // str w19, [x0]
      default: PutWord(c, count, 0xF9000013); break; // str x19, [x0]
    }
    return;
  }
  Put(c, count, {0x5B});  // pop rbx
  switch (width) {
    case 1: Put(c, count, {0x88, 0x18}); break;        // mov [rax], bl
    case 2: Put(c, count, {0x66, 0x89, 0x18}); break;  // mov [rax], bx
    case 4: Put(c, count, {0x89, 0x18}); break;        // mov [rax], ebx
    default: Put(c, count, {0x48, 0x89, 0x18}); break; // mov [rax], rbx
  }
}

// The destination width: by the low four bits of a C code, else 8.
int64_t DestinationWidth(int64_t target) {
  if (target >= TypeCode::Byte && target <= 768) return NarrowWidth(target);
  return 8;
}

}  // namespace

int64_t ConvertNumeric(TYantCompiler* c, int64_t destOffset, int64_t targetType,
                       ExprOperand* destination, ExprOperand* source, int64_t frameFlag) {
  Source s;
  if (!Classify(c, source, targetType, &s)) return 0;
  if (!PairHandled(targetType, s.type)) return 0;

  const bool deferred = c->bDeferEmit != 0;
  uint64_t count = deferred ? c->DeferLen : 0;

  // 3. The source's value into the result register.
  if (s.constant) {
    LoadImmediate(c, &count, static_cast<int64_t>(OperandValue(source)));
  } else {
    PrepareOperand(c, source, &count, LoadMode::Value,
                   OperandKindOf(source) == kCallResultKind ? int64_t{StorageCode::ModuleData} : 0, 0);
    if (!(s.element && IsIntegerType(s.type))) EmitLoadThroughResult(c->InstrBuf, &count, source, 1);
  }

  // 4 to 6.
  if (IsIntegerType(s.type) && IsDouble(targetType)) {
    IntToDouble(c, &count, s.type);
  } else if (IsDouble(s.type) && IsIntegerType(targetType)) {
    DoubleToInt(c, &count, targetType);
  } else if (s.element && IsIntegerLike(s.type) && IsIntegerLike(targetType)) {
    count += EmitExtendResultToInt64(c->InstrBuf + count, s.type);
  }
  count += EmitExtendResultToInt64(c->InstrBuf + count, targetType);

  // 7. The store.
  if (destination != nullptr) {
    StoreThroughDestination(c, &count, destination, DestinationWidth(targetType));
  } else {
    const int64_t base = frameFlag == 0 ? AsmReg::R13 : FrameReg(c);
    (void)EmitRequest(c, &count, {.op = OpMov, .operands = 2, .reg1 = base, .mem1 = 1,
                                  .imm1 = destOffset, .reg2 = AsmReg::Rax});
  }

  // 8.
  if (deferred) {
    c->bDeferEmit = 0;
    c->DeferLen = count;
  } else {
    (void)EmitCodeHere(c, c->InstrBuf, count);
    c->CodePos += count;
  }
  return 1;
}

}  // namespace zav
