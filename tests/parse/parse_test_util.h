// Helpers of the scanner and parser tests: a scanner record of the test's
// own, writable scan texts and captured standard output.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "memory/memory.h"
#include "parse/parse.h"
#include "text/text.h"

namespace zav::parse_test {

// A scanner record made and released as a parser base does it.
inline TSyntax* NewRecord() {
  auto* s = static_cast<TSyntax*>(AllocS(sizeof(TSyntax)));
  std::memset(static_cast<void*>(s), 0, sizeof(TSyntax));
  InitSyntax(s);
  return s;
}

// A writable copy of a text for the scan; the terminating NUL is counted in
// the length when asked.
struct ScanText {
  std::string bytes;
  ScanText(const std::string& text, bool countNul) : bytes(text) { withNul = countNul; }
  char* data() { return bytes.data(); }
  uint64_t length() const { return bytes.size() + (withNul ? 1 : 0); }
  bool withNul;
};

// Routes standard output of the printf family into text while alive.
struct CaptureStdout {
  CaptureStdout() {
    Buffer().clear();
    StdoutHook = &Append;
  }
  ~CaptureStdout() { StdoutHook = nullptr; }
  static std::string& Buffer() {
    static std::string buffer;
    return buffer;
  }
  static void Append(uint64_t, const char* t, uint64_t n) { Buffer().append(t, n); }
  const std::string& text() const { return Buffer(); }
};

}  // namespace zav::parse_test
