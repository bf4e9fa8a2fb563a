// Helpers of the arena tests: a scratch folder per test, the closing of
// every arena a test left open, and script calls of the class's methods
// through argument blocks as the executive builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "persist/detail/arena_internal.h"

namespace arena_test {

// A fresh folder under TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Closes every arena of the pool, so a failed test leaves none behind.
void CloseAllArenas();

// Puts the arenas' fault hook first on SIGSEGV, as the engine's fault
// handler does: a write to a protected page of a journaled arena is
// tracked and runs again; any other fault ends the process as it would
// without the handler. Installed once per test process.
void InstallArenaFaultHandler();

// The file's bytes, or its length.
std::vector<uint8_t> ReadFile(const std::string& path);
int64_t FileLength(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A script string variable {length, text}; the text of an input lives in
// the variable itself, a method's output in the chunk it allocates.
class StrVar {
 public:
  StrVar() = default;
  explicit StrVar(const std::string& text) { Set(text); }
  void Set(const std::string& text);
  std::string Text() const;
  uint64_t* Var() { return words_; }
  uint64_t Length() const { return words_[0]; }

 private:
  std::string held_;
  uint64_t words_[2] = {0, 0};
};

// One parameter of a call: an int (by pointer) or a string variable.
struct Param {
  bool is_string;
  int64_t value;
  StrVar* string;
};
template <typename T>
Param I(T v) {
  return Param{false, static_cast<int64_t>(v), nullptr};
}
inline Param S(StrVar& s) { return Param{true, 0, &s}; }

// An object of the class: by default a stand-in body whose word 2 holds a
// fresh instance from the constructor entry; or a real script object.
class ArenaObject {
 public:
  ArenaObject();
  explicit ArenaObject(uint64_t body);
  ArenaObject(const ArenaObject&) = delete;
  ArenaObject& operator=(const ArenaObject&) = delete;
  // Calls the method with the parameters; checks that the result is also
  // in the context's result word.
  uint64_t Call(zav::ArenaMethod method, std::initializer_list<Param> params = {});
  zav::ArenaInstance* instance() const { return instance_; }
  zav::ArenaRecord* record() const { return instance_->record; }

 private:
  uint64_t own_body_[8] = {};
  uint64_t body_ = 0;
  zav::ArenaInstance* instance_ = nullptr;
};

// The fixture of most arena tests: a scratch folder, and no arena left
// open after the test.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallArenaFaultHandler(); }
  void TearDown() override { CloseAllArenas(); }
  TempDir dir_;
};

// A plain named arena created for a test; fails the test when refused.
zav::ArenaRecord* MustCreate(const std::string& path, uint64_t size = 0, uint64_t id = 7, uint64_t flags = 0);

}  // namespace arena_test
