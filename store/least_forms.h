// Stand-ins the store offers until its later layers arrive: the
// connection layer's encryption setting.
#pragma once

#include <cstdint>

#include "store/ulmar.h"

namespace zav {

// Least form: the connection layer's encryption setting (corvane_set_enc)
// from a passphrase: 1 when turned on, 0 when an empty one turned it off.
int64_t UlmarSetEncryption(const uint8_t* passphrase, uint64_t length);

}  // namespace zav
