// Runs x86-64 code that a generator left in the instruction buffer or the
// module code: the bytes on an executable page, followed by ret, entered
// through the enter routine with a test thread context in r13, a function
// table of the test's in r12, a frame in rbp and a data base in rbx. The
// module's data (its constants) is copied right behind the code, in the
// same mapping, and the relocations the compiler recorded for it are
// applied as the loader would: data displacements of the code and the
// absolute data pointers of the data. A page is written once: load, add
// routines, then run (as often as the test likes).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "platform/platform.h"

namespace zav::codegen_test {

// mov rax, rdi: the first argument into the result register.
inline const std::vector<uint8_t> kRaxFromArg0 = {0x48, 0x89, 0xF8};

class X64Runner {
 public:
  X64Runner() {
    std::memset(context_, 0, sizeof context_);
    std::memset(&table_, 0, sizeof table_);
    std::memset(&services_, 0, sizeof services_);
    table_.ServiceTable = reinterpret_cast<uint64_t>(&services_);
  }
  ~X64Runner() {
    if (region_ != nullptr) (void)platform_jit_free(region_, kRegionBytes);
  }
  X64Runner(const X64Runner&) = delete;
  X64Runner& operator=(const X64Runner&) = delete;

  ThreadContext* context() { return reinterpret_cast<ThreadContext*>(context_); }
  ExecFuncTable* table() { return &table_; }
  ExecServiceTable* services() { return &services_; }

  // Code and data: the bytes (prologue + body + ret) on the page, the
  // module's data after them. Returns false when the page could not be had.
  bool Load(const std::vector<uint8_t>& prologue, const uint8_t* body, uint64_t n,
            const uint8_t* data = nullptr, uint64_t dataBytes = 0) {
    if (region_ == nullptr) region_ = platform_jit_alloc(kRegionBytes);
    if (region_ == nullptr) return false;
    auto* base = static_cast<uint8_t*>(region_);
    platform_jit_write_begin();
    std::memcpy(base, prologue.data(), prologue.size());
    std::memcpy(base + prologue.size(), body, n);
    base[prologue.size() + n] = 0xC3;  // ret
    bodyOffset_ = prologue.size();
    if (data != nullptr) std::memcpy(base + kDataOffset, data, dataBytes);
    return true;
  }
  // The relocations of a compiler whose code was loaded as the body.
  void Relocate(const TYantCompiler* c) {
    auto* base = static_cast<uint8_t*>(region_);
    const uint64_t data = reinterpret_cast<uint64_t>(base + kDataOffset);
    for (uint64_t i = 0; i < GetRelocCount(c); ++i) {
      const SbinReloc& r = GetRelocTable(c)[i];
      if (r.siteSection == 1 && r.kind == RelocKind::Abs64) {
        uint64_t word;
        std::memcpy(&word, base + kDataOffset + r.site, 8);
        word += data;
        std::memcpy(base + kDataOffset + r.site, &word, 8);
      } else if (r.siteSection == 0 && r.kind == RelocKind::RipData) {
        uint8_t* field = base + bodyOffset_ + r.site;
        int32_t offset;
        std::memcpy(&offset, field, 4);
        const int64_t disp = static_cast<int64_t>(data + offset) -
                             static_cast<int64_t>(reinterpret_cast<uint64_t>(field + 4));
        const auto d32 = static_cast<int32_t>(disp);
        std::memcpy(field, &d32, 4);
      }
    }
  }
  uint8_t* DataBase() { return static_cast<uint8_t*>(region_) + kDataOffset; }
  // The module data stays writable (read-write pages, apart from the
  // code's) once the page is sealed, for code that stores into it. The
  // routines of AddRoutine lie below it and stay executable.
  void KeepDataWritable() { writableData_ = true; }
  // A routine of the test's (its bytes, ending in ret) on the same page,
  // after Load; its address.
  uint64_t AddRoutine(const std::vector<uint8_t>& bytes) {
    auto* at = static_cast<uint8_t*>(region_) + kRoutineOffset + routineBytes_;
    std::memcpy(at, bytes.data(), bytes.size());
    routineBytes_ += (bytes.size() + 15) & ~uint64_t{15};
    return reinterpret_cast<uint64_t>(at);
  }

  // Seals the page and runs it: r12 the table, r13 the context, rbp frame,
  // rbx dataBase, arg in rdi. rax on return.
  uint64_t Run(uint64_t arg = 0, uint64_t frame = 0, uint64_t dataBase = 0) {
    Seal();
    const ExecEnterTarget target = {reinterpret_cast<uint64_t>(region_),
                                    reinterpret_cast<uint64_t>(&table_),
                                    reinterpret_cast<uint64_t>(context_), frame, dataBase};
    const uint64_t words[6] = {arg, 0, 0, 0, 0, 0};
    return ExecEnterCall(&target, words, 6);
  }

  // The address of the body's first byte (the code base of a module
  // loaded as the body).
  uint64_t BodyBase() const { return reinterpret_cast<uint64_t>(region_) + bodyOffset_; }
  // Seals the page and enters the body at its offset as a System V
  // function: words[0..5] in rdi..r9 and the first count words (at most
  // 14) as the call's stack words. rax on return.
  uint64_t Enter(uint64_t offset, const uint64_t* words, uint64_t count) {
    Seal();
    const ExecEnterTarget target = {BodyBase() + offset, reinterpret_cast<uint64_t>(&table_),
                                    reinterpret_cast<uint64_t>(context_), 0, 0};
    return ExecEnterCall(&target, words, count);
  }

 private:
  void Seal() {
    if (sealed_) return;
    EXPECT_EQ(platform_jit_write_end(region_, kRegionBytes), 0);
    if (writableData_) {
      EXPECT_EQ(mprotect(static_cast<uint8_t*>(region_) + kDataOffset, kRegionBytes - kDataOffset,
                         PROT_READ | PROT_WRITE),
                0);
    }
    sealed_ = true;
  }

  static constexpr uint64_t kRegionBytes = 64 * 1024;
  static constexpr uint64_t kRoutineOffset = 16 * 1024;
  static constexpr uint64_t kDataOffset = 32 * 1024;
  alignas(64) uint8_t context_[sizeof(ThreadContext)];
  ExecFuncTable table_;
  ExecServiceTable services_;
  void* region_ = nullptr;
  uint64_t bodyOffset_ = 0;
  uint64_t routineBytes_ = 0;
  bool sealed_ = false;
  bool writableData_ = false;
};

}  // namespace zav::codegen_test
