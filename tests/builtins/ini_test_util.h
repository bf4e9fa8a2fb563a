// Helpers of the INI tests: a TIniText on the S heap and a compact dump of
// what it holds (scratch folders and whole files come from the text tests'
// helpers).
#pragma once

#include <new>
#include <string>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "tests/text/text_test_util.h"

namespace zav_test {

// "[name]{key=value|key=value}" per section; a section without a name
// shows as "[-]".
inline std::string Dump(const zav::TIniSection& s) {
  std::string out = "[";
  out += s.name != 0 ? reinterpret_cast<const char*>(s.name) : "-";
  out += "]{";
  for (uint64_t k = 1; k <= s.KeyCount(); ++k) {
    if (k > 1) out += "|";
    out += s.GetKeyName(k);
    out += "=";
    out += s.IniGetValue(k);
  }
  return out + "}";
}

inline std::string Dump(const zav::TIniText& t) {
  std::string out;
  for (uint64_t n = 1; n <= t.SectionCount(); ++n) out += Dump(*t.GetSection(n));
  return out;
}

// An object as its owners make one: on the S heap, destroyed at the end.
struct Ini {
  zav::TIniText* text;
  Ini() : text(new (AllocS(sizeof(zav::TIniText))) zav::TIniText()) {}
  ~Ini() { text->Destroy(); }
  Ini(const Ini&) = delete;
  Ini& operator=(const Ini&) = delete;
  zav::TIniText* operator->() const { return text; }
  // Reads the bytes with the reader of whole texts.
  void Parse(const std::string& bytes) { text->ParseText(bytes.c_str(), bytes.size() + 1); }
};

inline std::string Parsed(const std::string& bytes) {
  Ini ini;
  ini.Parse(bytes);
  return Dump(*ini.text);
}

}  // namespace zav_test
