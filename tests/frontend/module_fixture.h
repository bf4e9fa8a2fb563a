// Module tables as the executive's link step leaves them, written by hand
// for the shared class import: a published executive whose modules carry
// class records with their packed member, clone and export tables, virtual
// tables and slot owners, and an image with a declaration area and a
// function directory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec/exec.h"
#include "memory/memory.h"

namespace zav::frontend_test {

// Little-endian packing.
struct Packed {
  std::vector<uint8_t> b;
  Packed& U8(uint64_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Packed& U16(uint64_t v) { return U8(v).U8(v >> 8); }
  Packed& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(v >> (8 * i));
    return *this;
  }
  Packed& Text(const std::string& s) {
    for (char c : s) U8(static_cast<uint8_t>(c));
    return *this;
  }
  Packed& Name16(const std::string& s) { return U16(s.size()).Text(s).U8(0); }
};

struct MemberPlan {
  std::string name;
  uint64_t offset = 0;
  std::string blob;       // skipped by the import
  std::string className;  // "" none
};

struct ExportPlan {
  std::string name;
  uint64_t declOffset = 0;  // from the image start
  uint64_t virtualNumber = 0;
};

struct ClassPlan {
  const char* name = nullptr;  // null: an empty slot of the name array
  uint64_t sharing = 4;
  uint64_t size = 32;
  std::optional<std::vector<uint64_t>> cloneTypes;
  std::optional<std::vector<MemberPlan>> members;
  std::optional<std::vector<ExportPlan>> exports;
  std::vector<uint64_t> slots;       // code offsets of the virtual slots (vtable when not empty)
  uint64_t vcount = 0;               // VirtFC; slots.size() when left 0 and slots are given
  std::vector<uint64_t> slotOwners;  // per-slot module table when not empty
};

struct DeclPlan {
  uint64_t codeOffset = 0;
  uint64_t variadic = 0;
  int64_t returnType = 6;
  std::vector<std::pair<int64_t, int64_t>> params;  // {type, storage}
};

// One module: its declarations (in order, from the image offset 208 on),
// its function directory and its classes.
struct ModulePlan {
  std::string name = "module.zav";
  uint64_t codeBase = 0x40000000;
  std::vector<DeclPlan> decls;
  std::vector<std::pair<std::string, uint64_t>> directory;  // {name, declaration index}
  std::vector<std::pair<uint64_t, uint64_t>> rawDirectory;  // {length, offset} records with no name
  std::vector<ClassPlan> classes;
  bool noImage = false;

  // The image offset that declaration i will have.
  uint64_t DeclOffset(size_t i) const {
    uint64_t at = kImageHeaderBytes;
    for (size_t k = 0; k < i; ++k) at += 8 * (7 + 2 * decls[k].params.size());
    return at;
  }
  uint64_t AreaEnd() const { return DeclOffset(decls.size()); }
};

// Builds the modules into a zero-filled executive and publishes it as the
// process's executive while the fixture lives.
class FakeExec {
 public:
  explicit FakeExec(const std::vector<ModulePlan>& modules) {
    exec_ = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
    records_.resize(modules.size());
    for (size_t fi = 0; fi < modules.size(); ++fi) Build(modules[fi], &records_[fi]);
    exec_->ModuleCount = modules.size();
    exec_->ModuleTable = records_.data();
    saved_ = g_ProcessExec;
    g_ProcessExec = exec_;
  }
  ~FakeExec() {
    g_ProcessExec = saved_;
    FreeBlock(exec_);
    for (const auto& [block, bytes] : maps_) munmap(block, bytes);
  }
  FakeExec(const FakeExec&) = delete;
  FakeExec& operator=(const FakeExec&) = delete;

  TScriptExec* exec() const { return exec_; }

 private:
  // An image ends where an inaccessible page begins: a read past its end
  // faults at once.
  uint64_t KeepBeforeGuard(const Packed& p) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t room = (p.b.size() + page - 1) / page * page;
    void* block = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return Keep(p);
    maps_.emplace_back(block, room + page);
    auto* guard = static_cast<uint8_t*>(block) + room;
    (void)mprotect(guard, page, PROT_NONE);
    uint8_t* at = guard - p.b.size();
    std::memcpy(at, p.b.data(), p.b.size());
    return reinterpret_cast<uint64_t>(at);
  }

  uint64_t Keep(const Packed& p) {
    buffers_.push_back(p.b);
    if (buffers_.back().empty()) buffers_.back().push_back(0);
    return reinterpret_cast<uint64_t>(buffers_.back().data());
  }

  void Build(const ModulePlan& m, ModuleRecord* r) {
    std::memset(r, 0, sizeof *r);
    names_.push_back(m.name);
    r->name = names_.back().c_str();
    r->codeBase = m.codeBase;
    if (!m.noImage) {
      Packed image;
      for (int i = 0; i < 26; ++i) image.U64(0);
      for (const DeclPlan& d : m.decls) {
        image.U64(d.codeOffset).U64(0).U64(0).U64(0).U64(2 * d.params.size()).U64(d.variadic);
        image.U64(static_cast<uint64_t>(d.returnType));
        for (const auto& [type, storage] : d.params) {
          image.U64(static_cast<uint64_t>(type)).U64(static_cast<uint64_t>(storage));
        }
      }
      const uint64_t directoryAt = image.b.size();
      for (const auto& [length, offset] : m.rawDirectory) image.U64(length).U64(offset);
      for (const auto& [name, index] : m.directory) {
        image.U64(name.size()).Text(name).U64(m.DeclOffset(index));
      }
      auto put = [&image](uint64_t at, uint64_t v) { std::memcpy(image.b.data() + at, &v, 8); };
      put(kImageFuncCountAt, m.rawDirectory.size() + m.directory.size());
      put(kImageFuncRecordsAt, kImageHeaderBytes);
      put(kImageFuncDirAt, directoryAt);
      r->image = KeepBeforeGuard(image);
      r->functions = r->image + directoryAt;
    }
    r->classCount = m.classes.size();
    classes_.emplace_back(m.classes.size());
    classNames_.emplace_back(m.classes.size());
    std::vector<ModuleClassRecord>& classes = classes_.back();
    std::vector<const char*>& names = classNames_.back();
    for (size_t ci = 0; ci < m.classes.size(); ++ci) {
      const ClassPlan& c = m.classes[ci];
      ModuleClassRecord& e = classes[ci];
      std::memset(&e, 0, sizeof e);
      names[ci] = c.name;
      e.instanceSize = c.size;
      e.sharing = c.sharing;
      if (c.cloneTypes) {
        Packed t;
        t.U64(c.cloneTypes->size());
        for (uint64_t type : *c.cloneTypes) t.U64(type);
        e.memberTypes = Keep(t);
      }
      if (c.members) {
        Packed t;
        t.U64(c.members->size());
        for (const MemberPlan& mm : *c.members) {
          t.Name16(mm.name).U64(mm.offset).U64(0xDEAD).U64(mm.blob.size()).Text(mm.blob);
          t.U16(mm.className.size());
          if (!mm.className.empty()) t.Text(mm.className).U8(0);
          t.U8(0x5A);
        }
        e.members = Keep(t);
      }
      if (c.exports) {
        Packed t;
        t.U64(c.exports->size());
        for (const ExportPlan& x : *c.exports) t.Name16(x.name).U64(x.declOffset).U64(x.virtualNumber);
        e.methods = Keep(t);
      }
      if (!c.slots.empty()) {
        Packed t;
        for (uint64_t s : c.slots) t.U64(m.codeBase + s).U64(0).U64(0);
        e.vtable = Keep(t);
      }
      e.vcount = c.vcount != 0 ? c.vcount : c.slots.size();
      if (!c.slotOwners.empty()) {
        owners_.push_back(c.slotOwners);
        e.slotOwners = owners_.back().data();
      }
    }
    r->classes = reinterpret_cast<uint64_t>(classes.data());
    r->classNames = reinterpret_cast<uint64_t>(names.data());
  }

  TScriptExec* exec_ = nullptr;
  TScriptExec* saved_ = nullptr;
  std::vector<ModuleRecord> records_;
  std::deque<std::vector<uint8_t>> buffers_;
  std::deque<std::string> names_;
  std::deque<std::vector<ModuleClassRecord>> classes_;
  std::deque<std::vector<const char*>> classNames_;
  std::deque<std::vector<uint64_t>> owners_;
  std::vector<std::pair<void*, size_t>> maps_;
};

}  // namespace zav::frontend_test
