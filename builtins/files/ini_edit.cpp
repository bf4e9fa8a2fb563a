// TIniSection, editing side: names, keys, values in text and in the
// hexadecimal form, attached data, and filling a section from a text or a
// file.
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/files/ini_internal.h"
#include "memory/memory.h"

namespace zav {

using ini::TextOf;

const char* TIniSection::SetName(const char* sectionName) {
  ini::SetText(&name, sectionName);
  return TextOf(name);
}

uint64_t TIniSection::AddKeyHex(const char* keyName, uint64_t value) {
  char hex[32];
  ini::HexForm(value, hex);
  return AddKey(keyName, hex);
}

// The later keys hand their texts down one place with MoveCh, which records
// each chunk's new slot as its owner; the attached pointers move with them.
void TIniSection::DeleteKey(uint64_t n) {
  if (pairs == nullptr || n < 1 || n > keyCount) return;
  FreeCh(&pairs[2 * (n - 1)]);
  FreeCh(&pairs[2 * (n - 1) + 1]);
  for (uint64_t k = n; k < keyCount; ++k) {
    MoveCh(&pairs[2 * k], &pairs[2 * (k - 1)]);
    MoveCh(&pairs[2 * k + 1], &pairs[2 * (k - 1) + 1]);
    data[k - 1] = data[k];
  }
  data[keyCount - 1] = nullptr;
  --keyCount;
}

const char* TIniSection::SetKeyName(uint64_t n, const char* keyName) {
  if (n < 1 || n > keyCount) return nullptr;
  ini::SetText(&pairs[2 * (n - 1)], keyName);
  return TextOf(pairs[2 * (n - 1)]);
}

const char* TIniSection::SetValue(uint64_t n, const char* value) {
  if (n < 1 || n > keyCount) return nullptr;
  ini::SetText(&pairs[2 * (n - 1) + 1], value);
  return TextOf(pairs[2 * (n - 1) + 1]);
}

const char* TIniSection::SetValueHex(uint64_t n, uint64_t value) {
  char hex[32];
  ini::HexForm(value, hex);
  return SetValue(n, hex);
}

void* TIniSection::SetKeyData(uint64_t n, void* pointer) {
  if (n < 1 || n > keyCount) return nullptr;
  data[n - 1] = pointer;
  return pointer;
}

void* TIniSection::GetKeyData(uint64_t n) const {
  if (n < 1 || n > keyCount) return nullptr;
  return data[n - 1];
}

int64_t TIniSection::LoadFromText(const char* source, const char* sectionName) {
  ClearKeys();
  SetName(sectionName);
  const char* start = nullptr;
  const char* end = nullptr;
  if (FindSectionSpan(source, sectionName, &start, &end) == 1) ParseBody(start, end);
  return 0;
}

int64_t TIniSection::LoadFromFile(const char* path, const char* sectionName) {
  if (name != 0) ClearKeys();
  SetName(sectionName);
  int64_t length = 0;
  char* file = ReadWholeFile(path, &length);
  if (file == nullptr) return 0;
  const char* start = nullptr;
  const char* end = nullptr;
  int64_t found = 0;
  if (FindSectionSpan(file, sectionName, &start, &end) == 1) {
    ParseBody(start, end);
    found = 1;
  }
  FreeS(file);
  return found;
}

}  // namespace zav
