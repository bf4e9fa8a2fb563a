// Compile-time sizeof and the macro-function entry.
//
// sizeof tries the operand's forms in a fixed order and the first that
// applies decides: an array typedef, a member path, a variable (these three
// in native code only, the dereference and subscripts counting for the
// variable), then in both forms a type word and a class name. Every failure
// reports one message and leaves the call operand as it was; the typedef
// step, which measures its base type by running sizeof again on a
// temporarily replaced text, always puts the text back.
#include <cstring>

#include "codegen/classes/classify.h"
#include "codegen/expressions/macro_functions.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMessageBytes = 4000;
// The first name of a member path is taken only below this length.
constexpr uint64_t kMaxFirstName = 256;
// Bases searched for a member before the walk gives up (a cyclic chain).
constexpr int64_t kMaxBaseWalk = 64;
// Typedef expansions nested deeper than the table has entries can only be
// a cycle of aliases; the expansion stops there.
constexpr int64_t kMaxTypedefNesting = static_cast<int64_t>(kArrayTypedefCapacity);
// ExprOp of the unary dereference and of the subscript.
constexpr int64_t kOpDereference = 36;
constexpr int64_t kOpSubscript = 41;
// The form the parser gives a word operand (the default form's constant).
constexpr uint64_t kWordOperandForm = 5;

struct TypeWordSize {
  const char* word;
  uint64_t size;
};
// The type words sizeof knows, compared with the whole text in this order.
constexpr TypeWordSize kTypeWords[] = {
    {"BYTE", 1}, {"char", 1},  {"WORD", 2},     {"DWORD", 4},   {"int", 8},     {"float", 8},
    {"QWORD", 8}, {"int64", 8}, {"double", 8}, {"CVN_UINT", 8}, {"m_float", 4}, {"m_double", 8},
};

bool IsNative(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

bool InFunction(const TYantCompiler* c) {
  return c->currentFunction != nullptr && c->currentFunction != kNoFunction;
}

const char* TextOf(ExprOperand* op) {
  if (op == nullptr) return nullptr;
  // A number constant (sizeof(0.5)) holds its value in that word, no text.
  if (op->base.parsedKind == ItemOperand && op->operandKind > TypeCode::None && op->operandKind < TypeCode::String) {
    return nullptr;
  }
  const auto* text = reinterpret_cast<const char*>(OperandIdentifier(op));
  return IsRecord(text) ? text : nullptr;
}

bool SameText(const char* a, const char* b, uint64_t n) {
  return a != nullptr && std::strlen(a) == n && std::memcmp(a, b, n) == 0;
}

// A copy of n bytes of text with its NUL, for a message or a lookup.
char* CopyText(const char* text, uint64_t n) {
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// A message buffer of the reports (texts put into it are bounded by %m).
struct MessageBuffer {
  char* text = static_cast<char*>(PgAllocSized(kMessageBytes));
  MessageBuffer() = default;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;
  ~MessageBuffer() { PgFreeSized(text); }
};

// The parser's error callback, which reports with the current source
// position; its answer means nothing here.
void ReportThroughHook(TYantCompiler* c, const char* message) {
  (void)InvokeHook2(c->errorHook, c, message);
}

// The call operand becomes the int constant size.
int64_t Measured(ExprOperand* call, uint64_t size, uint64_t form) {
  call->base.kind = form;
  call->valueKind = TypeCode::Int;
  call->valueWords[0] = size;
  return 1;
}

bool IsArrayVar(const VarRecord* v) { return !NoArrayDims(v->dims) && v->dimList != nullptr; }

// The separator at p: 1 for ".", 2 for "->", 0 for none.
uint64_t SeparatorAt(const char* p) {
  if (p[0] == '.') return 1;
  if (p[0] == '-' && p[1] == '>') return 2;
  return 0;
}

// The member of that name among the class's own members, then those of its
// first base, that base's first base, and so on.
const VarRecord* FindMember(const ClassRecord* cls, const char* name, uint64_t n) {
  for (int64_t steps = 0; IsRecord(cls) && steps < kMaxBaseWalk; ++steps) {
    for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
      if (SameText(m->name, name, n)) return m;
    }
    cls = ClassBase(cls);
  }
  return nullptr;
}

int64_t SizeofAt(TYantCompiler* c, ExprOperand* call, int64_t nesting);

// 1. An array typedef of this compiler whose name is the whole text.
int64_t SizeofTypedef(TYantCompiler* c, ExprOperand* call, ExprOperand* arg, const char* text,
                      int64_t nesting, bool* applied) {
  const uint64_t n = std::strlen(text);
  const ArrayTypedefTableRecord& table = c->frontContext->ArrayTypedefTable;
  const uint64_t count = table.count < kArrayTypedefCapacity ? table.count : kArrayTypedefCapacity;
  for (uint64_t i = 0; i < count; ++i) {
    const ArrayTypedefEntry& e = table.entries[i];
    if (e.owner != c || !IsRecord(e.record) || !SameText(e.record->name, text, n)) continue;
    *applied = true;
    const uint64_t saved = OperandIdentifier(arg);
    OperandIdentifier(arg) = reinterpret_cast<uint64_t>(e.record->value);
    int64_t result;
    if (e.elementLevel > 0) {
      call->valueKind = TypeCode::Int;
      call->valueWords[0] = 8;
      result = 1;
    } else {
      result = SizeofAt(c, call, nesting + 1);
    }
    OperandIdentifier(arg) = saved;
    if (result == 1) {
      const int64_t bounds = e.boundCount < static_cast<int64_t>(kArrayTypedefBounds)
                                 ? e.boundCount
                                 : static_cast<int64_t>(kArrayTypedefBounds);
      for (int64_t k = 0; k < bounds; ++k) call->valueWords[0] *= static_cast<uint64_t>(e.bounds[k]);
    }
    return result;
  }
  return 0;
}

// 2. A member path: the first name is a variable, each further name a
// member of the class of the one before.
int64_t SizeofMemberPath(TYantCompiler* c, ExprOperand* call, ExprOperand* arg, const char* text,
                         uint64_t firstLength) {
  char first[kMaxFirstName];
  std::memcpy(first, text, firstLength);
  first[firstLength] = 0;
  const VarRecord* var = RemovePairByKey(c, arg);
  if (var == nullptr) {
    int64_t storage = 0;
    var = DeclareOrFindVariable(c, first, &storage, 0);
  }
  if (!IsRecord(var)) {
    MessageBuffer m;
    PrintfToString(m.text, "%m'4000'Uknown variable %s", first);
    c->ReportError(m.text);  // reports and flags
    return 0;
  }
  const ClassRecord* cls = var->classRecord;
  const VarRecord* member = nullptr;
  const char* at = text + firstLength;
  while (*at != 0) {
    at += SeparatorAt(at);
    const char* end = at;
    while (*end != 0 && SeparatorAt(end) == 0) ++end;
    if (!IsRecord(cls)) {
      c->ReportError("Using non-object in operation");  // reports and flags
      return 0;
    }
    const auto n = static_cast<uint64_t>(end - at);
    member = FindMember(cls, at, n);
    if (member == nullptr) {
      char* name = CopyText(at, n);
      MessageBuffer m;
      PrintfToString(m.text, "%m'4000'The class %s has not a member %s",
                     cls->name != nullptr ? cls->name : "", name);
      (void)FreeS(name);  // our own block
      c->ReportError(m.text);  // reports and flags
      return 0;
    }
    cls = member->classRecord;
    at = end;
  }
  uint64_t size = VarByteSize(member, true);
  if (IsArrayVar(member) && member->type != TypeCode::Variant) {
    for (int64_t k = 0; k < member->dims; ++k) size *= static_cast<uint64_t>(member->dimList[k]);
  }
  return Measured(call, size, 0);
}

// 4. A global or local variable of the current function, with the
// dereferences and subscripts that follow its name.
int64_t SizeofVariable(TYantCompiler* c, ExprOperand* call, ExprOperand* measured,
                       const char* text, int64_t derefs, bool* applied) {
  int64_t storage = Storage::Local;
  const VarRecord* var = RemovePairByKey(c, measured);
  if (var == nullptr) var = DeclareOrFindVariable(c, text, &storage, 0);
  // The lookup answers 13 for globals (and members) and 16 for locals; its
  // 17 is a parameter, which is not measured here.
  if (!IsRecord(var) || (storage != Storage::Global && storage != Storage::Local)) return 0;
  *applied = true;
  if (IsIncompleteExternArray(c, var) == 1) {
    c->ReportError("sizeof of an incomplete array (extern T x[] without a size)");
    return 0;
  }
  int64_t opens = 0;
  int64_t closes = 0;
  for (ExprOperand* it = OperandNext(measured); it != nullptr; it = OperandNext(it)) {
    if (OperandForm(it) == ItemOperator && OperandOp(it) == kOpSubscript) {
      ++opens;
    } else if (OperandForm(it) == ItemClose && ++closes > opens) {
      break;
    }
  }
  derefs += opens;
  uint64_t size = VarByteSize(var, true);
  if (IsArrayVar(var) && var->type != TypeCode::Variant) {
    if (var->dimList[0] == 0 && derefs == 0) {
      size = 8;  // an array without a first size measures as a pointer
    } else {
      for (int64_t k = derefs; k < var->dims; ++k) size *= static_cast<uint64_t>(var->dimList[k]);
    }
  }
  return Measured(call, size, 0);
}

int64_t SizeofAt(TYantCompiler* c, ExprOperand* call, int64_t nesting) {
  ExprOperand* arg = OperandNext(call);
  const char* text = TextOf(arg);
  const bool native = IsNative(c);

  if (native && text != nullptr && nesting <= kMaxTypedefNesting) {
    bool applied = false;
    const int64_t result = SizeofTypedef(c, call, arg, text, nesting, &applied);
    if (applied) return result;
  }

  if (native && text != nullptr) {
    uint64_t first = 0;
    while (text[first] != 0 && SeparatorAt(text + first) == 0) ++first;
    if (text[first] != 0 && first >= 1 && first < kMaxFirstName) {
      return SizeofMemberPath(c, call, arg, text, first);
    }
  }

  int64_t derefs = 0;
  ExprOperand* measured = arg;
  if (native && arg != nullptr && OperandForm(arg) == ItemOperator &&
      OperandOp(arg) == kOpDereference) {
    derefs = 1;
    measured = OperandNext(arg);
  }

  const char* measuredText = TextOf(measured);
  if (native && measuredText != nullptr && InFunction(c)) {
    bool applied = false;
    const int64_t result = SizeofVariable(c, call, measured, measuredText, derefs, &applied);
    if (applied) return result;
  }

  if (text == nullptr) {
    ReportThroughHook(c, "Incorrect sizeof operand (NULL)");
    return 0;
  }
  const uint64_t form = native ? 0 : kWordOperandForm;
  for (const TypeWordSize& t : kTypeWords) {
    if (std::strcmp(t.word, text) == 0) return Measured(call, t.size, form);
  }
  for (const ClassRecord* cls = c->classList; IsRecord(cls); cls = cls->nextClass) {
    if (cls->name != nullptr && std::strcmp(cls->name, text) == 0) {
      return Measured(call, static_cast<uint64_t>(cls->size), form);
    }
  }
  MessageBuffer m;
  PrintfToString(m.text, "%m'4000'Incorrect sizeof operand(%s)", text);
  ReportThroughHook(c, m.text);
  return 0;
}

}  // namespace

int64_t Sizeof(TYantCompiler* compiler, ExprOperand* call) { return SizeofAt(compiler, call, 0); }

const MacroFunctionRecord g_MacroFunctionTable[1] = {
    {"int|sizeof", reinterpret_cast<const void*>(&Sizeof), 0, 1},
};

int64_t EvalMacroFunction(TYantCompiler* compiler, const FuncRecord* callee, ExprOperand* call) {
  if (IsRecord(callee) && callee->name != nullptr && std::strcmp(callee->name, "sizeof") == 0) {
    return Sizeof(compiler, call);
  }
  compiler->ReportError("Unknown macro function");  // reports and flags
  return 0;
}

}  // namespace zav
