// Least forms of the routines of later work that the object writer calls.
#include "link/object_writer.h"

namespace zav::link {

// Least form: WriteDbgeSection (the DBGE debug section's writer); appends
// nothing, so objects carry no debug section yet.
int64_t WriteDbgeSection(int64_t, const uint8_t*, uint64_t, const char*, uint64_t, const uint8_t*, uint64_t,
                         const uint8_t*, uint64_t) {
  return 0;
}

}  // namespace zav::link
