// Private to builtins/: the skip readers of character sets. Both know the
// escapes "\\", "\C" (from here on A to Z compare without case, for the
// rest of the skip), "\D", "\A", "\t" and "\B"; the backward reader also
// knows "\0" (the NUL byte). Any other escape pair names nothing.
#pragma once

#include <cstdint>

namespace zav::strings {

// Moves forward over members of set; never passes the NUL. Where it stopped.
const char* SkipForward(const char* text, const char* set);
// Moves back from cursor over members while the cursor lies above bound
// (bound itself is never tested). Where it stopped.
const char* SkipBackward(const char* bound, const char* cursor, const char* set);

}  // namespace zav::strings
