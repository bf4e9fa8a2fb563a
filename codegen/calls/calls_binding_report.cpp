// The diagnostics of a call that no overload fits.
//
// One error explains the failure; the causes are examined in a fixed order
// and the first that holds is reported. The first three are findings over
// all candidates (the earliest of the call), the others describe the last
// candidate examined. Texts with placeholders are formatted into a page
// block of the report's size and bounded to it, so a long function name is
// cut, never written past the block.
#include "codegen/calls/binding_forms.h"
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
  } else if (s.skippedHighBuiltin != nullptr) {
    ReportNamed(c, kMsgHighBuiltinNative, s.skippedHighBuiltin->name);
  } else if (s.stringMismatch) {
    ReportFormatted(c, kMsgCannotConvert, arg(s.stringMismatchArg));
  } else if (s.convLevel == ConvLevel::Impossible) {
    ReportFormatted(c, kMsgCannotConvert, arg(s.unconvertibleArg));
  } else if (s.countMismatch) {
    c->ReportError(kMsgParamCount);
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
