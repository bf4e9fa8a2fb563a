// Helpers of the object-layer tests: a zeroed quiet executive made current
// on the calling thread, with a module table of hand-made class records
// (no image), and the makers of class tables in the form the link step
// leaves them (member-type lists, packed member tables, parent tables).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"

namespace object_test {

// One member of a packed member table.
struct MemberPlan {
  std::string name;
  uint64_t offset;
  std::string attribute;  // the class name of an auto-created member, or ""
  uint8_t auto_create = 0;
  uint64_t attributes = 0;  // entries of its attribute table (their bytes are not laid out)
};

struct ClassPlan {
  ClassPlan(std::string n, uint64_t s, std::vector<uint64_t> t = {})
      : name(std::move(n)), size(s), types(std::move(t)) {}
  std::string name;
  uint64_t size = 40;
  std::vector<uint64_t> types;             // member type codes in storage order
  std::vector<MemberPlan> members;         // the member table (attributes)
  std::vector<uint64_t> parents;           // triples {class number, offset, 0}
  std::vector<uint64_t> bases;             // triples after the class's own one
};

class Executive {
 public:
  // A quiet executive with modules of the given classes, current on the
  // calling thread.
  explicit Executive(const std::vector<std::vector<ClassPlan>>& modules = {});
  ~Executive();
  // Destroys the executive now (the destructor then only clears the thread's word).
  void DestroyNow();
  zav::TScriptExec* exec() const { return exec_; }
  zav::ModuleClassRecord* Class(uint64_t fi, uint64_t number) const;
  // A new object of class number of module fi (kind 1), its body.
  uint64_t New(uint64_t fi, uint64_t number);
  zav::ObjEntry* Entry(uint64_t body) const;
  uint64_t Count(uint64_t body) const;

 private:
  zav::TScriptExec* exec_;
  std::vector<std::vector<uint64_t>> words_;  // class tables kept alive
  std::vector<std::string> names_;
  std::vector<std::vector<uint8_t>> bytes_;
};

}  // namespace object_test
