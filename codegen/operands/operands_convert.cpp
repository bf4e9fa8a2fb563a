// The inline numeric conversion of native code (ConvertNumeric): the value
// of an operand converted between the integer types (int, int64, the C
// integers of 1, 2, 4 and 8 bytes, objects and pointers, a call's pointer
// result among them) and doubles, and
// stored into its destination, with no run-time call. The value travels
// in the result register as a 64-bit pattern (a double as its bits); the
// conversion itself uses xmm0 / d0, and on x86-64 xmm1, rcx and rdx for the
// unsigned 64-bit forms.
//
// Pairs it does not handle (a double to an object or pointer, the C float
// in either role, every non-numeric type) answer 0 before anything is
// emitted: the general converter then takes over.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/operands/operand_services.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/high_operations.h"

#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kInt64ConstKind = 5;
constexpr int64_t kIntConstKind = 6;
constexpr int64_t kCPointerType = 19;

bool IsDouble(int64_t t) { return t == TypeCode::Float || t == TypeCode::CDouble; }
bool IsIntegerLike(int64_t t) {
  return IsIntegerType(t) || t == TypeCode::Object || t == kCPointerType || t == TypeCode::Pointer;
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
  CompileTarget().LoadResultImm(c, count, value);
}

void IntToDouble(TYantCompiler* c, uint64_t* count, int64_t source) {
  *count += EmitExtendResultToInt64(c->InstrBuf + *count, source);
  *count += CompileTarget().IntToDoubleBits(c->InstrBuf + *count, source);
}

// The 1- and 2-byte C integers and the signed 4-byte one take the 32-bit
// conversion, whose result holds all their values; a DWORD takes the 64-bit
// one and keeps its low half, since its values from 2^31 up lie beyond the
// 32-bit signed conversion (which gave 3e9 as 2147483648).
bool ConvertsThrough32Bits(int64_t target) { return IsNarrowInteger(target) && target != TypeCode::Dword; }

void DoubleToInt(TYantCompiler* c, uint64_t* count, int64_t target) {
  *count += CompileTarget().DoubleBitsToInt(c->InstrBuf + *count, target, ConvertsThrough32Bits(target));
}

// The store of W bytes of the value through the destination's address.
void StoreThroughDestination(TYantCompiler* c, uint64_t* count, ExprOperand* dest, int64_t width) {
  const TargetOps& t = CompileTarget();
  *count += t.KeepConverted(c->InstrBuf + *count);
  const uint64_t wanted = c->LoadAddrOnce;
  c->LoadAddrOnce = 1;
  (void)LoadVarOperand(c, dest, count, LoadMode::Address);
  c->LoadAddrOnce = wanted;
  *count += t.StoreKeptThroughResult(c->InstrBuf + *count, width);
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
    if (!(s.element && IsIntegerType(s.type))) EmitLoadThroughResult(c, c->InstrBuf, &count, source, 1);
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
