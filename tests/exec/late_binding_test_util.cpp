/*
 * Builds module tables in memory from plain plan structures and makes them the current executive's
 * tables, so lookups and locks can run without a loaded program. The constructor packs each
 * class's lists into one byte blob, points a class record into it, then hangs the records on
 * module records and those on the executive. Objects are added afterwards and refer back to these
 * records by address. All of it is owned by the world, so no record, body or name may be used
 * after its destruction. The string and result helpers read back what a built-in left behind.
 */
#include "tests/exec/late_binding_test_util.h"

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace exec_test {

Bytes AttribTable(const std::vector<AttribPlan>& attribs) {
  Bytes entries;
  for (const AttribPlan& a : attribs) entries.Name16(a.key).Name16(a.value);
  Bytes t;
  // The byte length covers the entries alone, not the two header words, so an empty table is 16
  // zero bytes.
  t.U64(attribs.size()).U64(entries.size()).Append(entries);
  return t;
}

ClassWorld::ClassWorld(const std::vector<std::vector<ClassPlan>>& modules,
                       const std::vector<uint64_t>& code_bases) {
  saved_exec_ = GetCurExec();
  exec_ = NewQuietExec();
  modules_.resize(modules.size());
  for (uint64_t fi = 0; fi < modules.size(); ++fi) {
    const auto& plans = modules[fi];
    // Records are reached by raw address later. A deque keeps earlier elements in place as it
    // grows, and each inner vector gets its full size here.
    auto& records = classes_.emplace_back(plans.size());
    auto& names = names_.emplace_back(plans.size(), nullptr);
    for (uint64_t c = 0; c < plans.size(); ++c) {
      const ClassPlan& s = plans[c];
      Bytes b;
      // Offsets are noted instead of addresses because the buffer can move while it grows; they
      // become addresses once the finished bytes sit in their blob.
      const uint64_t members_at = b.size();
      b.U64(s.members.size());
      for (const MemberPlan& m : s.members) {
        b.Name16(m.name).U64(m.offset).Append(AttribTable(m.attribs));
        b.U16(m.class_name.size());
        if (!m.class_name.empty()) b.Text(m.class_name).U8(0);
        b.U8(m.flag);
      }
      const uint64_t attribs_at = b.size();
      b.Append(AttribTable(s.attribs));
      const uint64_t types_at = b.size();
      b.U64(s.member_types.size());
      for (uint64_t t : s.member_types) b.U64(t);
      const uint64_t bases_at = b.size();
      b.U64(s.bases.size());
      for (uint64_t n : s.bases) b.U64(n).U64(0).U64(0);
      const uint64_t methods_at = b.size();
      b.U64(s.methods.size());
      for (const MethodPlan& m : s.methods) b.Name16(m.name).U64(m.offset).U64(m.slot_word);
      const uint64_t end = b.size();
      auto& blob = blobs_.emplace_back(b.b);
      const uint64_t base = reinterpret_cast<uint64_t>(blob.data());
      ModuleClassRecord& r = records[c];
      r.instanceSize = 64;
      r.origin = 1;
      r.sharing = s.sharing;
      r.classNo = c + 1;
      r.defModule = s.def_module;
      r.defClassNo = s.def_class;
      r.module = fi;
      r.members = base + members_at;
      r.attributes = base + attribs_at;
      r.attributeTable = base + attribs_at;
      r.memberTypes = base + types_at;
      r.methods = base + methods_at;
      r.entryEnd = base + end;
      r.bases = base + bases_at;
      // Each slot takes three words with the entry address first, so slot 2 starts at word 6. The
      // count is in slots, and the address is taken only after the last push, which could move the
      // words.
      if (!s.vtable.empty()) {
        auto& v = vtables_.emplace_back();
        for (uint64_t e : s.vtable) {
          v.push_back(e);
          v.push_back(0);
          v.push_back(0);
        }
        r.vtable = reinterpret_cast<uint64_t>(v.data());
        r.vcount = s.vtable.size();
      }
      if (!s.name.empty()) names[c] = texts_.emplace_back(s.name).c_str();
    }
    ModuleRecord& m = modules_[fi];
    m.name = texts_.emplace_back("module" + std::to_string(fi)).c_str();
    m.classCount = plans.size();
    m.classes = reinterpret_cast<uint64_t>(records.data());
    m.classNames = reinterpret_cast<uint64_t>(names.data());
    m.codeBase = fi < code_bases.size() ? code_bases[fi] : 0x100000 * (fi + 1);
  }
  exec_->ModuleTable = modules_.data();
  exec_->ModuleCount = modules_.size();
  // Numbers up to 10000 count as existing but have zeroed entries. New objects start at 10001,
  // which leaves room for 100 of them.
  objects_.resize(10100);
  exec_->ObjTable = objects_.data();
  exec_->ObjCount = 10000;
  exec_->ObjBytesCommitted = objects_.size() * sizeof(ObjEntry);
  SetCurExec(exec_);
  (void)ExecEnsureThreadContext();  // a thread without a slot keeps a block of its own
}

ClassWorld::~ClassWorld() {
  // The executive must not keep pointers into vectors that are freed when this destructor ends.
  exec_->ModuleTable = nullptr;
  exec_->ModuleCount = 0;
  exec_->ObjTable = nullptr;
  exec_->ObjCount = 0;
  exec_->ObjBytesCommitted = 0;
  SetCurExec(saved_exec_);
}

ModuleClassRecord* ClassWorld::Class(uint64_t fi, uint64_t number) const {
  return reinterpret_cast<ModuleClassRecord*>(modules_[fi].classes) + (number - 1);
}

// Object n lives at index n - 1, so the first, 10001, fills entry 10000. Raising the count to n
// brings the entry into range.
uint64_t ClassWorld::NewObject(uint64_t fi, uint64_t number) {
  auto& body = bodies_.emplace_back(8, 0);
  const uint64_t n = next_object_++;
  body[0] = n;
  ObjEntry& e = objects_[n - 1];
  e.RefNum = 1;
  e.Class = reinterpret_cast<uint64_t>(Class(fi, number));
  e.Body = reinterpret_cast<uint64_t>(body.data());
  exec_->ObjCount = n;
  return e.Body;
}

ObjEntry* ClassWorld::Entry(uint64_t body) const {
  return exec_->ObjTable + (*reinterpret_cast<const uint64_t*>(body) - 1);
}

StrVar::StrVar(const std::string& text) { exec::StoreString(&slot, text.data(), text.size()); }

StrVar::~StrVar() {
  // A slot without a buffer has nothing to free.
  if (!StrNoBuffer(slot.buffer)) FreeCh(&slot.buffer);
}

std::string StrVar::Text() const {
  if (StrNoBuffer(slot.buffer)) return std::string();
  return std::string(reinterpret_cast<const char*>(slot.buffer), slot.length);
}

std::string ContextString() {
  const ThreadContext* tc = platform_current_tc();
  if (StrNoBuffer(tc->StrResultBuf)) return std::string();
  return std::string(reinterpret_cast<const char*>(tc->StrResultBuf), tc->StrResultLen);
}

uint64_t ContextResult() { return platform_current_tc()->Result; }

}  // namespace exec_test
