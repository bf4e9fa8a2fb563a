// Stand-ins the store offers until its later layers arrive: the high
// level's root entry and the connection layer's encryption setting.
#pragma once

#include <cstdint>

#include "store/ulmar.h"

namespace zav {

// Least form: the high level's root object (its store object's root entry):
// one entry written with format version 11 under -enc2, else 9.
class StoreRootLeast final : public StoreRootObject {
 public:
  uint64_t RootEntrySize() override;
  int64_t WriteRootEntry(uint8_t* entry, uint64_t index) override;
  int64_t AttachRootEntry(TUlmar* store, uint8_t* entry, uint64_t index) override;

  uint8_t* Entry = nullptr;  // the entry inside the open store's header area
  uint64_t Index = 0;
  TUlmar* Store = nullptr;

 private:
  TStrUtil StrUtil;
};

// Least form: the connection layer's encryption setting (corvane_set_enc)
// from a passphrase: 1 when turned on, 0 when an empty one turned it off.
int64_t UlmarSetEncryption(const uint8_t* passphrase, uint64_t length);

}  // namespace zav
