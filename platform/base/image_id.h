// Private: the text form of an image identity.
#pragma once

#include <cstdint>

namespace zav::platform_detail {

// Writes the 16 bytes as 32 lowercase hexadecimal digits, high nibble first,
// and a NUL; 1 when a byte is non-zero, else 0.
int FormatImageId(const uint8_t* id, char* out);

}  // namespace zav::platform_detail
