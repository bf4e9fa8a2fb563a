// A native-form program compiled whole and placed on an executable page,
// whose functions the tests call as System V functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codegen/image/relocations.h"
#include "compiler_fixture.h"
#include "exec_harness.h"

namespace zav::codegen_test {

// One compiled native program on an executable page, its data behind the
// code with the compiler's relocations applied as a loader would; Call
// enters one of its functions by name with up to 14 integer arguments
// (the first six in rdi..r9, all of them as the call's stack words).
class NativeProgram {
 public:
  explicit NativeProgram(const std::string& source) {
    quiet_ = EngineQuietFlag;
    EngineQuietFlag = 1;
    f_.Parse("native_only_flag 1\n" + source);
    // A source whose parse failed is no program, as for the compile driver.
    if (f_.c->scanner->scanOk == 0) return;
    uint64_t size = 0;
    uint8_t* image = f_.c->Compile(&size, nullptr);
    // The compile phase leaves the parser's item chain on items that the
    // last statement's node owns (the compile driver does the same).
    f_.c->firstNode = f_.c->lastNode = nullptr;
    if (image == nullptr) return;
    (void)PgMemoryFree(image);
    const TYantCompiler* c = f_.c;
    if (c->errorSeen == 1 || c->CodeSize > kCodeBytes || c->DataSize > kDataBytes) return;
    for (FuncRecord* r = f_.c->funcList; r != nullptr; r = r->next) {
      if (r->name != nullptr && FuncCodeOffset(r) > 0) offsets_[r->name] = FuncCodeOffset(r);
    }
    if (!runner_.Load({}, c->CodeBuf, c->CodeSize, c->DataBuf, c->DataSize)) return;
    runner_.Relocate(c);
    // The call fixups a linker completes: the 32-bit field at the site
    // gets the distance from its end to the callee's body.
    auto* body = reinterpret_cast<uint8_t*>(runner_.BodyBase());
    for (uint64_t i = 0; i < GetCallFixupCount(c); ++i) {
      const FuncRecord* callee = GetCallFixupFunc(c, i);
      const uint64_t site = GetCallFixupSite(c, i);
      if (callee == nullptr || FuncCodeOffset(callee) <= 0 || site + 4 > c->CodeSize) continue;
      const auto d = static_cast<int32_t>(FuncCodeOffset(callee) - static_cast<int64_t>(site + 4));
      std::memcpy(body + site, &d, 4);
    }
    runner_.KeepDataWritable();
    runner_.context()->CodeBase = runner_.BodyBase();  // native calls reach their callees through it
    loaded_ = true;
  }
  ~NativeProgram() { EngineQuietFlag = quiet_; }
  NativeProgram(const NativeProgram&) = delete;
  NativeProgram& operator=(const NativeProgram&) = delete;

  bool Ready() const { return loaded_; }
  std::string Errors() const {
    std::string all;
    for (const std::string& t : f_.log.texts) all += t + "\n";
    return all;
  }
  int64_t Call(const char* name, std::vector<uint64_t> args = {}) {
    const auto at = offsets_.find(name);
    if (at == offsets_.end()) {
      ADD_FAILURE() << "no compiled function " << name;
      return -999;
    }
    args.resize(kStackWords);
    return static_cast<int64_t>(runner_.Enter(static_cast<uint64_t>(at->second), args.data(), kStackWords));
  }

 private:
  static constexpr uint64_t kStackWords = 14;
  static constexpr uint64_t kCodeBytes = 16 * 1024;  // the runner's page: code, routines, data
  static constexpr uint64_t kDataBytes = 32 * 1024;
  CompilerFixture<> f_;
  X64Runner runner_;
  int64_t quiet_ = 0;
  std::map<std::string, int64_t> offsets_;
  bool loaded_ = false;
};

}  // namespace zav::codegen_test
