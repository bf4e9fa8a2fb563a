// The diagnostics of a call that no overload fits.
//
// One error explains the failure; the causes are examined in a fixed order
// and the first that holds is reported. The first three are findings over
// all candidates (the earliest of the call), the others describe the last
// candidate examined. Texts with placeholders are formatted into a page
// block of the report's size and bounded to it, so a long function name is
// cut, never written past the block.
#include <cstring>
#include <utility>

#include "codegen/calls/binding_forms.h"
#include "codegen/classes/layout.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::binding {

namespace {

// The bound that every formatted message carries in front of its text.
constexpr char kBoundPrefix[] = "%m'4000'";
static_assert(sizeof(kBoundPrefix) - 1 == 8 && kReportBufferBytes == 4000);
// Room for the bound and the longest message text.
constexpr uint64_t kFormatRoom = 640;

// The message behind the bound, as one format text; false when it would
// not fit (no message of the binding comes near).
bool BoundFormat(char* out, const char* message) {
  uint64_t n = 0;
  for (const char* p = kBoundPrefix; *p != 0; ++p) out[n++] = *p;
  for (const char* p = message; *p != 0; ++p) {
    if (n + 1 >= kFormatRoom) return false;
    out[n++] = *p;
  }
  out[n] = 0;
  return true;
}

// The by-reference kind rule's name of a type, with its article.
const char* KindName(int64_t type) {
  switch (type) {
    case TypeCode::Int:
      return "an int";
    case TypeCode::Float:
      return "a float";
    case TypeCode::String:
      return "a string";
    default:
      return "a variant";
  }
}

// Formats and reports; without a block (or a format that fits) the text
// is reported as it stands, which still fails the compilation.
template <typename... Args>
void Report(TYantCompiler* c, const char* message, Args... args) {
  char format[kFormatRoom];
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr || !BoundFormat(format, message)) {
    c->ReportError(message);
  } else {
    PrintfToString(text, format, args...);
    c->ReportError(text);
  }
  if (text != nullptr) (void)PgFreeSized(text);  // our own block
}

// "1 argument", "1 or 2 arguments", "2, 3 or 4 arguments", "at least 2
// arguments": what the candidates take, into out; false when no candidate
// was examined.
bool CountsTaken(const BindState& s, char* out, uint64_t size) {
  uint64_t counts[BindState::kCountsKept];
  const bool variadic = s.variadicLeast != ~uint64_t{0};
  uint64_t kept = 0;  // a fixed count a variadic candidate takes too is said once
  for (uint64_t i = 0; i < s.fixedCountsKept; ++i) {
    if (!variadic || s.fixedCounts[i] < s.variadicLeast) counts[kept++] = s.fixedCounts[i];
  }
  for (uint64_t i = 1; i < kept; ++i) {  // a handful: sorted in place
    for (uint64_t j = i; j > 0 && counts[j - 1] > counts[j]; --j) std::swap(counts[j - 1], counts[j]);
  }
  if (kept == 0 && !variadic) return false;
  uint64_t used = 0;
  auto put = [&](const char* prefix, uint64_t n) {
    if (used < size) {
      used += static_cast<uint64_t>(
          platform_snprintf(out + used, size - used, "%s%llu", prefix, static_cast<unsigned long long>(n)));
    }
  };
  for (uint64_t i = 0; i < kept; ++i) {
    const char* joint = i == 0 ? "" : (i + 1 == kept && !variadic ? " or " : ", ");
    if (used < size) used += static_cast<uint64_t>(platform_snprintf(out + used, size - used, "%s", joint));
    put("", counts[i]);
  }
  if (variadic) {
    if (kept != 0 && used < size) used += static_cast<uint64_t>(platform_snprintf(out + used, size - used, " or "));
    put("at least ", s.variadicLeast);
  }
  const bool one = !variadic && kept == 1 && counts[0] == 1;
  if (used < size) platform_snprintf(out + used, size - used, one ? " argument" : " arguments");
  return true;
}

// Whether the class (its inherited methods are in its list) has a method
// of the name.
bool ClassHasMethod(const ClassRecord* cls, const char* name) {
  if (!IsRecord(cls)) return false;
  for (const FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
    if (HasRealName(m->name) && NamesEqual(m->name, name)) return true;
  }
  return false;
}

// " (int, int, string)": the parameters' types of the one candidate that
// takes a fixed count, into out; empty where there are several candidates,
// none, no parameter, or a parameter of a type without a word.
void ParamTypes(const BindState& s, char* out, uint64_t size) {
  out[0] = 0;
  const FuncRecord* f = s.countCandidate;
  if (s.countCandidates != 1 || !IsRecord(f) || f->variadicKind != 0 || f->params == nullptr) return;
  uint64_t used = 0;
  for (const VarRecord* p = f->params; p != nullptr; p = p->next) {
    const int64_t type = p->type == TypeCode::Pointer && p->pointee > 0 ? p->pointee : p->type;
    // All ones in the class word: a parameter of any class.
    const ClassRecord* cls =
        reinterpret_cast<uintptr_t>(p->classRecord) == ~uintptr_t{0} ? nullptr : p->classRecord;
    const char* word = type == TypeCode::Vector ? "vector" : TypeNameText(type, cls);
    if (std::strcmp(word, "another type") == 0) {
      out[0] = 0;
      return;
    }
    const int n = platform_snprintf(out + used, size - used, "%s%s", p == f->params ? " (" : ", ", word);
    if (n < 0 || used + static_cast<uint64_t>(n) + 2 >= size) {
      out[0] = 0;
      return;
    }
    used += static_cast<uint64_t>(n);
  }
  out[used] = ')';
  out[used + 1] = 0;
}

// A refusal of the last candidate where no candidate takes as many
// arguments as the call gives: the message's own text, then a hint line
// with the numbers in place of the cast hint. False when the numbers are
// no cause (some candidate takes the call's count).
bool ReportWithCounts(const BindState& s, const char* message, uint64_t argIndex) {
  char taken[160];
  if (s.countFits || !CountsTaken(s, taken, sizeof taken)) return false;
  // The message's first line, its "%d" the argument's position.
  char first[260];
  uint64_t n = 0;
  for (const char* p = message; *p != 0 && *p != '\n' && n + 24 < sizeof first; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      n += static_cast<uint64_t>(platform_snprintf(first + n, sizeof first - n, "%llu",
                                                   static_cast<unsigned long long>(argIndex)));
      ++p;
    } else {
      first[n++] = *p;
    }
  }
  first[n] = 0;
  const char* name = s.calleeName != nullptr ? s.calleeName : "the function";
  // In a method a plain call of a name that a built-in has reaches the
  // built-in, also where the class has a method of that name (one of a
  // built-in base class among them): the hint says how to reach the method.
  const bool ownMethod =
      s.builtinCallee && s.calleeName != nullptr && ClassHasMethod(s.compiler->CurClass, s.calleeName);
  char types[300];
  ParamTypes(s, types, sizeof types);
  layout::WithText([&](const char* text) { s.compiler->ReportError(text); },
           "%s\nHint: %.200s takes %s%s, and this call gives %llu%s%.200s%s", first, name, taken, types,
           static_cast<unsigned long long>(s.argCount), ownMethod ? "; in a method, this->" : "",
           ownMethod ? name : "", ownMethod ? "(...) calls the class's own method" : "");
  return true;
}

// A refusal of a call of the printf family that gives its format first:
// the message's own text, then a hint line that names the int left out in
// place of the cast hint. False where the call gave an int first.
bool ReportFormatFirst(const BindState& s, uint64_t argIndex) {
  if (!s.formatFirst) return false;
  const char* name = s.calleeName != nullptr ? s.calleeName : "the function";
  const bool printf = std::strcmp(name, "printf") == 0;
  layout::WithText([&](const char* text) { s.compiler->ReportError(text); },
                   "cannot convert parameter %llu to function operand type\nHint: %.200s takes an int first and "
                   "its format after it%s, and this call gives the format first",
                   static_cast<unsigned long long>(argIndex), name,
                   printf ? " (the int is not used: printf(0, \"%d\", x))" : "");
  return true;
}

// A refusal of a function named bare where its parameter takes a text (the
// name of a function to call, as CreateThread takes it): the hint says to
// give the name in quotes. False for any other argument.
bool ReportFunctionName(const BindState& s, uint64_t argIndex) {
  if (s.functionNameArg == 0 || s.functionNameArg != argIndex || s.functionName == nullptr) return false;
  layout::WithText([&](const char* text) { s.compiler->ReportError(text); },
                   "cannot convert parameter %llu to function operand type\nHint: %.200s names a function, and "
                   "this parameter takes a text: give the function's name in quotes (\"%.200s\")",
                   static_cast<unsigned long long>(argIndex), s.functionName, s.functionName);
  return true;
}

// A refusal of a text where the parameter takes the address of bytes (a
// BYTE* parameter): the hint names StrToChar, since a cast would read the
// text as a number. False for any other argument.
bool ReportTextToPointer(const BindState& s, uint64_t argIndex) {
  if (s.textPointerArg == 0 || s.textPointerArg != argIndex) return false;
  layout::WithText([&](const char* text) { s.compiler->ReportError(text); },
                   "cannot convert parameter %llu to function operand type\nHint: this parameter takes the address "
                   "of bytes (BYTE*): give a text as StrToChar(s), the address of its own bytes (a cast would read "
                   "the text as a number)",
                   static_cast<unsigned long long>(argIndex));
  return true;
}

// An argument that cannot be converted: the first of the fuller reports
// that fits it, else the plain one.
void ReportCannotConvert(const BindState& s, uint64_t index) {
  if (ReportWithCounts(s, kMsgCannotConvert, index) || ReportFormatFirst(s, index) || ReportFunctionName(s, index) ||
      ReportTextToPointer(s, index))
    return;
  ReportFormatted(s.compiler, kMsgCannotConvert, static_cast<int64_t>(index));
}

}  // namespace

void ReportFormatted(TYantCompiler* compiler, const char* format, int64_t a, int64_t b, int64_t c,
                     int64_t d) {
  Report(compiler, format, a, b, c, d);
}

void ReportNamed(TYantCompiler* compiler, const char* format, const char* name) {
  Report(compiler, format, HasRealName(name) ? name : "");
}

void ReportNoOverload(const BindState& s) {
  TYantCompiler* c = s.compiler;
  auto arg = [](uint64_t index) { return static_cast<int64_t>(index); };
  if (s.charDataArg != 0) {
    ReportFormatted(c, kMsgCharData, arg(s.charDataArg));
  } else if (s.byRefSizeArg != 0 && s.byRefFloatMix) {
    ReportFormatted(c, kMsgByRefFloatMix, arg(s.byRefSizeArg));
  } else if (s.byRefSizeArg != 0) {
    ReportFormatted(c, kMsgByRefWidth, arg(s.byRefSizeArg), arg(s.byRefParamBytes),
                    arg(s.byRefArgBytes), arg(s.byRefParamBytes));
  } else if (s.byRefKindArg != 0) {
    Report(c, kMsgByRefKind, static_cast<int>(s.byRefKindArg), KindName(s.byRefKindParamType),
           KindName(s.byRefKindArgType));
  } else if (s.skippedHighBuiltin != nullptr) {
    ReportNamed(c, kMsgHighBuiltinNative, s.skippedHighBuiltin->name);
  } else if (s.stringMismatch) {
    ReportCannotConvert(s, s.stringMismatchArg);
  } else if (s.convLevel == ConvLevel::Impossible) {
    ReportCannotConvert(s, s.unconvertibleArg);
  } else if (s.countMismatch) {
    if (!ReportWithCounts(s, kMsgParamCount, 0)) c->ReportError(kMsgParamCount);
  } else if (s.externalMismatch) {
    ReportFormatted(c, kMsgSpecialVariable, arg(s.externalMismatchArg));
    c->ReportError(kMsgIncorrectOperandTypeUsed);
  } else if (s.readOnlyMismatch) {
    c->ReportError(kMsgReadOnly);
  } else {
    c->ReportError(kMsgUnknownForm);
  }
}

}  // namespace zav::binding
