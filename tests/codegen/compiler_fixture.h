// Helpers of the code generator's tests: a compiler object made as the
// compile driver makes it, with its error callback and standard output
// captured, and the parse of a short source.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::codegen_test {

// Routes PrintfStdout to a string while alive.
class StdoutCapture {
 public:
  StdoutCapture() {
    Buffer().clear();
    StdoutHook = &Append;
  }
  ~StdoutCapture() { StdoutHook = nullptr; }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string Text() const { return Buffer(); }

 private:
  static std::string& Buffer() {
    static std::string buffer;
    return buffer;
  }
  static void Append(uint64_t, const char* text, uint64_t n) { Buffer().append(text, n); }
};

// Every text the compiler hands its error callback, with the driver's flag
// word as it stood during the call.
struct CallbackLog {
  std::vector<std::string> texts;
  std::vector<int64_t> readyWords;
};

// The instruction table ships in the tree's data folder.
inline void UseShippedTables() { SetExeDir(ZAV_DATA_DIR "/"); }

// A constructed compiler (quiet, so no banner), its error callback
// recording into log; released on destruction. Derived compilers are
// constructed in place the same way.
template <typename T = TYantCompiler>
class CompilerFixture {
 public:
  CompilerFixture() {
    UseShippedTables();
    const int64_t quiet = EngineQuietFlag;
    EngineQuietFlag = 1;
    c = new (AllocSFill(sizeof(T), 0)) T();
    EngineQuietFlag = quiet;
    c->errorHook = &Record;
    current = &log;
  }
  ~CompilerFixture() {
    if (c != nullptr) ReleaseCompiler(c);
    current = nullptr;
  }
  CompilerFixture(const CompilerFixture&) = delete;
  CompilerFixture& operator=(const CompilerFixture&) = delete;

  // Parses a writable copy of the source with its terminating zero byte
  // counted, as the driver hands a file over.
  int64_t Parse(const std::string& source) {
    sources_.push_back(source);
    std::string& text = sources_.back();
    return c->ParseBuffer(text.data(), text.size() + 1);
  }

  TSyntax* s() const { return c->scanner; }

  T* c = nullptr;
  CallbackLog log;

 private:
  static int64_t Record(TExprParser* parser, const char* text) {
    if (current != nullptr) {
      current->texts.push_back(text != nullptr ? text : "(null)");
      current->readyWords.push_back(CompilerErrorTextReady(parser));
    }
    return ScanError;
  }
  static inline CallbackLog* current = nullptr;
  std::deque<std::string> sources_;
};

// The newest keyword node of an owner with exactly this text.
inline IrpNode* FindKeyword(TSyntax* s, const char* text, uint64_t owner) {
  for (IrpNode* n = s->buckets[static_cast<uint8_t>(text[0])].head; n != nullptr; n = n->nextNode) {
    if (n->owner == owner && std::strcmp(n->keywordText, text) == 0) return n;
  }
  return nullptr;
}

}  // namespace zav::codegen_test
