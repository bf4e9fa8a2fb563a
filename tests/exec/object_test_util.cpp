#include "tests/exec/object_test_util.h"

#include <list>

#include "text/text.h"

using namespace zav;

namespace object_test {

Executive::Executive(const std::vector<std::vector<ClassPlan>>& modules) {
  exec_ = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  g_StrUtil.ZeroMem(exec_, sizeof(TScriptExec));
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  exec_->Init();
  EngineQuietFlag = quiet;
  SetCurExec(exec_);
  ExecThreadGlobals()->CurModuleFI = 0;
  exec::ObjectLayerResetForTest();
  names_.reserve(256);
  if (modules.empty()) return;
  exec_->ModuleCount = modules.size();
  exec_->ModuleTable =
      static_cast<ModuleRecord*>(AllocSFill(sizeof(ModuleRecord) * modules.size(), 0));
  g_StrUtil.ZeroMem(exec_->ModuleTable, sizeof(ModuleRecord) * modules.size());
  for (uint64_t fi = 0; fi < modules.size(); ++fi) {
    ModuleRecord& m = exec_->ModuleTable[fi];
    const auto& classes = modules[fi];
    m.name = "module";
    m.classCount = classes.size();
    if (classes.empty()) continue;
    auto* records =
        static_cast<ModuleClassRecord*>(AllocSFill(sizeof(ModuleClassRecord) * classes.size(), 0));
    g_StrUtil.ZeroMem(records, sizeof(ModuleClassRecord) * classes.size());
    auto* class_names = static_cast<const char**>(AllocSFill(8 * classes.size(), 0));
    m.classes = reinterpret_cast<uint64_t>(records);
    m.classNames = reinterpret_cast<uint64_t>(class_names);
    for (uint64_t k = 0; k < classes.size(); ++k) {
      const ClassPlan& c = classes[k];
      ModuleClassRecord& r = records[k];
      r.instanceSize = c.size;
      r.origin = 1;
      r.classNo = k + 1;
      r.module = fi;
      names_.push_back(c.name);
      class_names[k] = c.name.empty() ? nullptr : names_.back().c_str();
      std::vector<uint64_t> types = {c.types.size()};
      types.insert(types.end(), c.types.begin(), c.types.end());
      words_.push_back(types);
      r.memberTypes = reinterpret_cast<uint64_t>(words_.back().data());
      std::vector<uint64_t> parents = {c.parents.size() / 3};
      parents.insert(parents.end(), c.parents.begin(), c.parents.end());
      words_.push_back(parents);
      r.parentTable = reinterpret_cast<uint64_t>(words_.back().data());
      std::vector<uint64_t> bases = {1 + c.bases.size() / 3, k + 1, 0, 0};
      bases.insert(bases.end(), c.bases.begin(), c.bases.end());
      words_.push_back(bases);
      r.bases = reinterpret_cast<uint64_t>(words_.back().data());
      if (!c.members.empty()) {
        std::vector<uint8_t> b;
        auto u64 = [&](uint64_t v) {
          for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](uint64_t v) {
          b.push_back(static_cast<uint8_t>(v));
          b.push_back(static_cast<uint8_t>(v >> 8));
        };
        u64(c.members.size());
        for (const MemberPlan& mb : c.members) {
          u16(mb.name.size());
          b.insert(b.end(), mb.name.begin(), mb.name.end());
          b.push_back(0);
          u64(mb.offset);
          u64(mb.attributes);
          u64(0);
          u16(mb.attribute.size());
          if (!mb.attribute.empty()) {
            b.insert(b.end(), mb.attribute.begin(), mb.attribute.end());
            b.push_back(0);
          }
          b.push_back(mb.auto_create);
        }
        bytes_.push_back(b);
        r.members = reinterpret_cast<uint64_t>(bytes_.back().data());
      }
    }
  }
}

Executive::~Executive() {
  if (exec_ != nullptr) exec_->Destroy();
  SetCurExec(nullptr);
}

void Executive::DestroyNow() {
  exec_->Destroy();
  exec_ = nullptr;
}

ModuleClassRecord* Executive::Class(uint64_t fi, uint64_t number) const {
  return exec::ClassAt(exec_, fi, number);
}

uint64_t Executive::New(uint64_t fi, uint64_t number) {
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurModuleFI;
  g->CurModuleFI = fi;
  uint64_t body = 0;
  NewObject(&body, number, 1, 1);
  g->CurModuleFI = saved;
  return body;
}

ObjEntry* Executive::Entry(uint64_t body) const {
  return &exec_->ObjTable[reinterpret_cast<const uint64_t*>(body)[0] - 1];
}

uint64_t Executive::Count(uint64_t body) const { return Entry(body)->RefNum; }

}  // namespace object_test
