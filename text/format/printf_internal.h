// Shared inner pieces of the format engine: the digit area in use, the
// float layout with its room check, and the once-only CGI header.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace zav::text_detail {

// The digit area in use: BigBuf once the call has one, else Digits.
struct FmtArea {
  char* base;
  uint64_t size;
  uint64_t float_anchor;
};
FmtArea AreaOf(FmtState* st);

// True when a float text of this precision fits from the area's float
// anchor on (fixed: max(7, digits) + 1 bytes, one more with a separator;
// exponent: digits + 7). Digits never need more room before the anchor than
// they have for magnitudes up to kFmtBigFloat.
bool FloatFits(const FmtArea& area, uint64_t precision, bool exponent, bool separator);
// Makes the call's BigBuf (once).
void EnsureBigBuf(FmtState* st);
// Lays the double out at the float anchor, taking BigBuf first when the
// magnitude is above kFmtBigFloat or the precision needs more room than the
// area in use has; sets Lead and Trail.
void LayFloat(FmtState* st, double value, uint64_t precision, bool exponent, bool separator);

// Sends "Content-type: text/html\n\n" once per process while the CGI switch
// is on; the test and the set are one atomic step.
void CgiHeaderOnce();
// Exactly length bytes to standard output: the CGI header rule first, then
// StdoutHook or descriptor 1.
void StdoutEmit(const char* text, uint64_t length);

}  // namespace zav::text_detail
