// The number readers' stages with the mode passed in: every public reader
// reads its object's NumMode once and hands it down, so a call sees one mode
// from start to end whatever else happens to that object.
#pragma once

#include <cstdint>

namespace zav {

int64_t ConvertNumberMode(int64_t mode, const char** cursor, const char* end, int64_t base,
                          int64_t negative, int64_t detect, int64_t* ival, void* value);
int64_t StrToNumberMode(int64_t mode, const char** cursor, const char* delims, int64_t* ival,
                        void* value);
int64_t IntegerFitMode(int64_t mode, const char* text, const char* delims, double* exact);

// The typed mode: both the bit of 2 and the bit of 8 set (in practice 10).
inline bool TypedMode(int64_t mode) { return (mode & 2) != 0 && (mode & 8) != 0; }

}  // namespace zav
