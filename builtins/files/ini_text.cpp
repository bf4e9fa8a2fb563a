// TIniText: the section table, the reader of a whole text, loading from a
// file (all sections, or only those of one name), lookups by name, and the
// editing of the table.
//
// The load name decides what the next Load does: while one is recorded (a
// load of one section name, a failed load, or SetLoadName), Load clears
// the object first; while none is, a further Load adds its sections after
// those already held.
#include <cstring>
#include <new>

#include "builtins/builtins.h"
#include "builtins/files/ini_internal.h"
#include "memory/memory.h"

namespace zav {
namespace {

using ini::TextOf;

// The section table starts with 128 places and grows by 128.
constexpr uint64_t kSectionStepBytes = 1024;

constexpr const char* kOpenOrEnd = "[\\0";
constexpr const char* kCloseOrEnd = "]\\0";
constexpr const char* kNameStop = "]";

}  // namespace

TIniText::TIniText()
    : sectionCount(0), text(), tableBytes(0), sections(nullptr), loadName(0), owner(nullptr) {}

// Each '[' with a ']' after it opens a section. A '[' whose scan for ']'
// meets a NUL first opens nothing, and neither does any '[' before that
// NUL, so the scan resumes at the NUL; a NUL inside the length ends a scan
// but not the reading.
void TIniText::ParseText(const char* source, uint64_t length) {
  if (source == nullptr) return;
  const char* p = source;
  const char* limit = source + length;
  while (p < limit) {
    text.FindSetChar(&p, kOpenOrEnd);
    const char* q = p;
    text.FindSetChar(&q, kCloseOrEnd);
    if (*q != ']') {
      p = q > p ? q : p + 1;
      continue;
    }
    TIniSection* section = AddSection();
    (void)text.StrCopyUntil(&section->name, p + 1, kNameStop);
    const char* e = q + 1;
    text.FindSetChar(&e, kOpenOrEnd);
    section->ParseBody(p, e);
    p = e;
  }
}

int64_t TIniText::LoadSections(const char* source, uint64_t length, const char* sectionName) {
  SetLoadName(sectionName);
  if (source == nullptr || sectionName == nullptr) return 0;
  const TIniSection finder;
  const char* from = source;
  const char* start = nullptr;
  const char* end = nullptr;
  while (finder.FindSectionSpan(from, sectionName, &start, &end) == 1) {
    AddSection()->ParseBody(start, end);
    // The search goes on at the span's end: that byte is a line end, the
    // end of the text, or the '[' of a section that follows at once.
    if (*end == 0) break;
    from = end;
  }
  return 0;
}

int64_t TIniText::Load(const char* path, const char* sectionName) {
  if (loadName != 0) Clear();
  int64_t length = 0;
  char* file = TIniSection::ReadWholeFile(path, &length);
  if (file == nullptr) {
    SetLoadName(sectionName != nullptr ? sectionName : "");
    return 0;
  }
  if (sectionName == nullptr) {
    ParseText(file, static_cast<uint64_t>(length));
  } else {
    LoadSections(file, static_cast<uint64_t>(length), sectionName);
  }
  FreeS(file);
  return 0;
}

TIniSection* TIniText::AddSection() {
  if (sections == nullptr) {
    tableBytes = kSectionStepBytes;
    sections = static_cast<TIniSection**>(AllocS(static_cast<int64_t>(tableBytes)));
  } else if (sectionCount == tableBytes / sizeof(TIniSection*)) {
    const uint64_t bytes = tableBytes + kSectionStepBytes;
    auto** grown = static_cast<TIniSection**>(AllocS(static_cast<int64_t>(bytes)));
    std::memcpy(grown, sections, sectionCount * sizeof(TIniSection*));
    FreeS(sections);
    sections = grown;
    tableBytes = bytes;
  }
  auto* section = new (AllocS(sizeof(TIniSection))) TIniSection();
  sections[sectionCount++] = section;
  return section;
}

TIniSection* TIniText::GetSection(uint64_t n) const {
  if (n < 1 || n > sectionCount) return nullptr;
  return sections[n - 1];
}

TIniSection* TIniText::FindSection(const char* sectionName, int64_t create) {
  for (uint64_t i = 0; i < sectionCount; ++i)
    if (sections[i]->NameIs(sectionName) == 1) return sections[i];
  if (create != 1) return nullptr;
  return AddNamedSection(sectionName);
}

uint64_t TIniText::CountSectionsNamed(const char* sectionName) const {
  uint64_t count = 0;
  for (uint64_t i = 0; i < sectionCount; ++i)
    if (sections[i]->NameIs(sectionName) == 1) ++count;
  return count;
}

int64_t TIniText::Clear() {
  for (uint64_t i = 0; i < sectionCount; ++i) {
    sections[i]->ClearKeys();
    sections[i]->Destroy();
  }
  if (sections != nullptr) FreeS(sections);
  sections = nullptr;
  sectionCount = 0;
  tableBytes = 0;
  FreeCh(&loadName);
  return 0;
}

void TIniText::Destroy() {
  Clear();
  FreeS(this);
}

TIniSection* TIniText::AddNamedSection(const char* sectionName) {
  TIniSection* section = AddSection();
  section->SetName(sectionName);
  return section;
}

void TIniText::DeleteSection(uint64_t n) {
  if (n < 1 || n > sectionCount) return;
  TIniSection* section = sections[n - 1];
  section->ClearKeys();
  section->Destroy();
  for (uint64_t i = n; i < sectionCount; ++i) sections[i - 1] = sections[i];
  --sectionCount;
}

// After a deletion the section that moved into the freed place is looked
// at next.
void TIniText::DeleteSectionsNamed(const char* sectionName) {
  uint64_t n = 1;
  while (n <= sectionCount) {
    if (sections[n - 1]->NameIs(sectionName) == 1) {
      DeleteSection(n);
    } else {
      ++n;
    }
  }
}

const char* TIniText::SetLoadName(const char* name) {
  ini::SetText(&loadName, name);
  return TextOf(loadName);
}

}  // namespace zav
