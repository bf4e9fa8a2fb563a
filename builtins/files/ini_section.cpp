// TIniSection, reading side: the key tables, the reader of a section's body,
// the section finder, lookups and value readers, the whole-file reader, and
// the helpers that the other INI files share (text slots, the hexadecimal
// form, the text builder).
//
// The reader never writes into the text it reads: names and values are
// copied out by their spans. Every scan goes through the section's text
// support with the INI form's byte sets.
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/files/ini_internal.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {
namespace ini {

void SetTextSpan(uint64_t* slot, const char* p, uint64_t n) {
  uint64_t fresh = 0;
  char* copy = AllocCh(&fresh, static_cast<int64_t>(n + 1));
  if (n != 0) std::memcpy(copy, p, n);
  copy[n] = 0;
  FreeCh(slot);
  MoveCh(&fresh, slot);
}

void SetText(uint64_t* slot, const char* text) {
  if (text == nullptr) text = "";
  SetTextSpan(slot, text, std::strlen(text));
}

void HexForm(uint64_t value, char* buffer) {
  g_StrUtil.ZeroMem(buffer, 32);
  (void)g_StrUtil.NumToStrSuffix(value, 16, buffer);
}

TextBuilder::~TextBuilder() {
  if (block_ != nullptr) FreeS(block_);
}

void TextBuilder::Append(const char* p, uint64_t n) {
  if (length_ + n + 1 > capacity_) {
    uint64_t room = capacity_ < 256 ? 256 : capacity_;
    while (room < length_ + n + 1) room *= 2;
    auto* grown = static_cast<char*>(AllocS(static_cast<int64_t>(room)));
    if (length_ != 0) std::memcpy(grown, block_, length_);
    if (block_ != nullptr) FreeS(block_);
    block_ = grown;
    capacity_ = room;
  }
  if (n != 0) std::memcpy(block_ + length_, p, n);
  length_ += n;
  block_[length_] = 0;
}

void TextBuilder::Append(const char* text) { Append(text, std::strlen(text)); }

void TextBuilder::AppendSection(const TIniSection& section, const char* headerName,
                                const char* lineEnd) {
  Append("[");
  Append(headerName != nullptr ? headerName : "");
  Append("]\r\n");
  for (uint64_t k = 1; k <= section.keyCount; ++k) {
    Append(section.GetKeyName(k));
    Append(" = ");
    Append(section.IniGetValue(k));
    Append(lineEnd);
  }
}

char* TextBuilder::Take() {
  if (block_ == nullptr) Append("", 0);
  char* out = block_;
  block_ = nullptr;
  length_ = capacity_ = 0;
  return out;
}

}  // namespace ini

namespace {

using ini::TextOf;

// The tables start with room for 64 keys and grow by 64.
constexpr uint64_t kTableStepBytes = 1024;
constexpr uint64_t kPairBytesPerKey = 16;

// The largest file text one S-heap block holds with its NUL and header.
constexpr uint64_t kWholeFileLimit = 0xFFFF0000;

// The byte sets of the INI form, in the text support's escapes.
constexpr const char* kOpenOrEnd = "[\\0";
constexpr const char* kCloseOrEnd = "]\\0";
constexpr const char* kHeaderDelims = "]\\0";
constexpr const char* kKeyNameDelims = "\\C\\0";
constexpr const char* kNumberDelims = "\\0 ";

// Number modes of the value readers: leading-zero octal, and typed results
// (decimal only) for the float reader.
constexpr int64_t kIntMode = 0;
constexpr int64_t kTypedMode = 10;

uint64_t* NewZeroed(uint64_t bytes) {
  auto* p = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(bytes)));
  std::memset(p, 0, bytes);
  return p;
}

// Room for one more key: the tables are made on the first key and grow by
// 64 keys when full. The texts move to the new slots with MoveCh, so each
// chunk keeps its slot recorded as its owner.
void EnsureKeyRoom(TIniSection* s) {
  if (s->pairs == nullptr) {
    s->tableBytes = kTableStepBytes;
    s->pairs = NewZeroed(kTableStepBytes);
    s->data = reinterpret_cast<void**>(NewZeroed(kTableStepBytes / 2));
    return;
  }
  if (s->keyCount < s->tableBytes / kPairBytesPerKey) return;
  const uint64_t bytes = s->tableBytes + kTableStepBytes;
  uint64_t* pairs = NewZeroed(bytes);
  auto** data = reinterpret_cast<void**>(NewZeroed(bytes / 2));
  for (uint64_t i = 0; i < 2 * s->keyCount; ++i) MoveCh(&s->pairs[i], &pairs[i]);
  std::memcpy(data, s->data, s->keyCount * sizeof(void*));
  FreeS(s->pairs);
  FreeS(s->data);
  s->pairs = pairs;
  s->data = data;
  s->tableBytes = bytes;
}

// Appends a key from two spans of the text being read.
void AddKeySpans(TIniSection* s, const char* name, uint64_t nameLen, const char* value,
                 uint64_t valueLen) {
  EnsureKeyRoom(s);
  const uint64_t k = s->keyCount++;
  ini::SetTextSpan(&s->pairs[2 * k], name, nameLen);
  ini::SetTextSpan(&s->pairs[2 * k + 1], value, valueLen);
  s->data[k] = nullptr;
}

// Decimal throughout ("017" is 17), with fractions and exponents; the
// reader says whether it read an integer or a fraction, and an integer is
// taken at its own value, so one past the signed range keeps its sign.
double IniGetValueFloatOf(TStrUtil* support, const char* value) {
  support->NumMode = kTypedMode;
  double d = 0.0;
  if (support->StrToDouble(&value, kNumberDelims, &d) != 0) return 0.0;
  return d;
}

}  // namespace

TIniSection::TIniSection()
    : keyCount(0), pairs(nullptr), data(nullptr), text(), name(0), tableBytes(0) {}

uint64_t TIniSection::AddKey(const char* keyName, const char* value) {
  if (keyName == nullptr) keyName = "";
  if (value == nullptr) value = "";
  AddKeySpans(this, keyName, std::strlen(keyName), value, std::strlen(value));
  return keyCount;
}

void TIniSection::ParseBody(const char* start, const char* end) {
  ini::WalkKeyLines(text, start, end, [this](const ini::KeyLine& k) {
    const uint64_t nameLen = static_cast<uint64_t>(k.nameEnd - k.line);
    if (k.emptyAtLineEnd) {
      AddKeySpans(this, k.line, nameLen, "0", 1);
    } else {
      AddKeySpans(this, k.line, nameLen, k.value, static_cast<uint64_t>(k.valueEnd - k.value));
    }
    return false;
  });
}

int64_t TIniSection::FindSectionSpan(const char* source, const char* sectionName,
                                     const char** start, const char** end) const {
  if (source == nullptr || sectionName == nullptr) return 0;
  const char* p = source;
  text.FindSetChar(&p, kOpenOrEnd);
  while (*p != 0) {
    const char* candidate = p++;
    const char* c = p;
    if (text.MatchWord(&c, sectionName, kHeaderDelims) == 1) {
      if (*c == ']') ++c;  // a header cut off by the end of the text has none
      text.SkipSetChars(&c, "\\D\\A");
      text.FindSetChar(&c, kOpenOrEnd);
      while (c > candidate && ini::IsLineEnd(c[-1])) --c;
      *start = candidate;
      *end = c;
      return 1;
    }
    text.FindSetChar(&p, kOpenOrEnd);
  }
  return 0;
}

uint64_t TIniSection::IniFindKey(const char* keyName, int64_t create) {
  if (keyName == nullptr) keyName = "";
  for (uint64_t k = 1; k <= keyCount; ++k) {
    const char* stored = TextOf(pairs[2 * (k - 1)]);
    if (text.MatchWord(&stored, keyName, kKeyNameDelims) == 1) return k;
  }
  if (create != 1) return 0;
  return AddKey(keyName, "0");
}

const char* TIniSection::IniGetValue(uint64_t n) const {
  if (n < 1 || n > keyCount) return nullptr;
  return TextOf(pairs[2 * (n - 1) + 1]);
}

const char* TIniSection::GetKeyName(uint64_t n) const {
  if (n < 1 || n > keyCount) return nullptr;
  return TextOf(pairs[2 * (n - 1)]);
}

// The number ends at the end of the text or at the first space; no place
// for a fraction is given, so "2.9" and "1e3" are not numbers.
int64_t TIniSection::IniGetValueInt(uint64_t n) {
  const char* value = IniGetValue(n);
  if (value == nullptr) return 0;
  text.NumMode = kIntMode;
  int64_t result = 0;
  const char* start = value;
  if (text.StrToNumber(&value, kNumberDelims, &result, nullptr) != 0) return 0;
  // An integer that does not fit is no number this reader can give: the
  // answer of a value that is not a number, never a wrapped one.
  if (text.IntegerFit(start, kNumberDelims, nullptr) != 0) return 0;
  return result;
}

double TIniSection::IniGetValueFloat(uint64_t n) {
  const char* value = IniGetValue(n);
  if (value == nullptr) return 0.0;
  return IniGetValueFloatOf(&text, value);
}

int64_t TIniSection::NameIs(const char* sectionName) const {
  if (name == 0 || sectionName == nullptr) return 0;
  return std::strcmp(TextOf(name), sectionName) == 0 ? 1 : 0;
}

// Reads the low 32 bits' worth of the size (larger files are read only so
// far, and a file whose low bits leave no room for an S-heap block is not
// read at all), going on after short reads; the length counts the bytes actually
// read, so a file that shrank meanwhile leaves no unread bytes inside it.
char* TIniSection::ReadWholeFile(const char* path, int64_t* length) {
  if (path == nullptr) return nullptr;
  const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // A folder opens but has no contents to read; its end position means
  // nothing, so it fails before a buffer is sized from it.
  PlatformStatInfo info{};
  if (platform_fstat(fd, &info) == 0 && platform_s_isdir(static_cast<uint32_t>(info.mode)) != 0) {
    (void)CloseFileHandle(fd);
    return nullptr;
  }
  uint32_t high = 0;
  const uint64_t size = FileSizeParts(fd, &high);
  if (size > kWholeFileLimit) {
    (void)CloseFileHandle(fd);
    return nullptr;
  }
  (void)platform_lseek(fd, 0, 0);
  auto* block = static_cast<char*>(AllocS(static_cast<int64_t>(size + 2)));
  uint64_t total = 0;
  bool failed = false;
  while (total < size) {
    uint64_t got = 0;
    if (ReadFileData(fd, block + total, size - total, &got, 0) == 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  block[total] = 0;
  (void)CloseFileHandle(fd);
  if (failed) {
    FreeS(block);
    return nullptr;
  }
  *length = static_cast<int64_t>(total + 1);
  return block;
}

int64_t TIniSection::ClearKeys() {
  for (uint64_t i = 0; i < 2 * keyCount; ++i) FreeCh(&pairs[i]);
  if (pairs != nullptr) FreeS(pairs);
  if (data != nullptr) FreeS(data);
  pairs = nullptr;
  data = nullptr;
  keyCount = 0;
  tableBytes = 0;
  FreeCh(&name);
  return 0;
}

void TIniSection::Destroy() {
  FreeCh(&name);
  FreeS(this);
}

}  // namespace zav
