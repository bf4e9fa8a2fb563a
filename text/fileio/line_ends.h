// Private: the pending second byte of a line ending that the line readers
// keep per unseekable descriptor, which must not outlive the descriptor.
#pragma once

#include <cstdint>

namespace zav::text_detail {

// Drops what the line readers remember of the handle (its descriptor is
// being closed, and its number may come back for another file).
void ForgetLineEnd(int64_t handle);

}  // namespace zav::text_detail
