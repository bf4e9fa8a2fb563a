// A small world of classes for the late-binding tests: two modules whose
// class records point into hand-packed member, attribute, member-type and
// method lists, an object table with a few live entries, and the current
// executive and thread context set for the test's duration.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "exec/detail/late_binding_internal.h"
#include "tests/exec/image_builder.h"

namespace exec_test {

struct AttribPlan {
  std::string key, value;
};
struct MemberPlan {
  std::string name;
  uint64_t offset = 0;
  std::vector<AttribPlan> attribs;
  std::string class_name;  // of a member of object type
  uint8_t flag = 0;
};
struct MethodPlan {
  std::string name;
  uint64_t offset = 0;  // code offset (or descriptor offset)
  uint64_t slot_word = 0;  // the virtual slot + 1, 0 for none
};
struct ClassPlan {
  std::string name;          // "" leaves the name pointer null
  std::vector<MemberPlan> members;
  std::vector<AttribPlan> attribs;
  std::vector<uint64_t> member_types;
  std::vector<MethodPlan> methods;
  std::vector<uint64_t> bases;  // class numbers in the same module
  std::vector<uint64_t> vtable; // slot entry addresses
  uint64_t sharing = 0, def_module = 0;
  int64_t def_class = 0;
};

// An attribute table: count, byte length, entries.
Bytes AttribTable(const std::vector<AttribPlan>& attribs);

class ClassWorld {
 public:
  // modules[fi] lists the classes of module fi (class number = index + 1).
  explicit ClassWorld(const std::vector<std::vector<ClassPlan>>& modules,
                      const std::vector<uint64_t>& code_bases = {});
  ~ClassWorld();
  ClassWorld(const ClassWorld&) = delete;
  ClassWorld& operator=(const ClassWorld&) = delete;

  zav::TScriptExec* exec() const { return exec_; }
  zav::ModuleClassRecord* Class(uint64_t fi, uint64_t number) const;
  uint64_t Handle(uint64_t fi, uint64_t number) const {
    return reinterpret_cast<uint64_t>(Class(fi, number));
  }
  // A new object of the class: its body (word 0 the object number).
  uint64_t NewObject(uint64_t fi, uint64_t number);
  zav::ObjEntry* Entry(uint64_t body) const;

 private:
  zav::TScriptExec* exec_ = nullptr;
  zav::TScriptExec* saved_exec_ = nullptr;
  std::deque<std::vector<uint8_t>> blobs_;
  std::deque<std::vector<zav::ModuleClassRecord>> classes_;
  std::deque<std::vector<const char*>> names_;
  std::deque<std::string> texts_;
  std::vector<zav::ModuleRecord> modules_;
  std::vector<zav::ObjEntry> objects_;
  std::deque<std::vector<uint64_t>> bodies_;
  std::deque<std::vector<uint64_t>> vtables_;
  uint64_t next_object_ = 10001;
};

// A string variable holding text (its chunk freed by the destructor).
struct StrVar {
  zav::StringSlot slot{0, 0};
  explicit StrVar(const std::string& text);
  StrVar() = default;
  ~StrVar();
  std::string Text() const;
};

// The string result a built-in left in the calling thread's context.
std::string ContextString();
uint64_t ContextResult();

}  // namespace exec_test
