#include "tests/exec/array_test_util.h"

#include <cstring>

#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;

namespace array_test {

IndexList::IndexList(std::initializer_list<Ix> path) {
  numbers_.reserve(path.size());
  keys_.reserve(path.size());
  texts_.reserve(path.size());
  for (const Ix& ix : path) {
    IndexDescriptor d{};
    if (!ix.key.empty()) {
      texts_.push_back(ix.key);
      keys_.push_back({ix.key.size(), reinterpret_cast<uint64_t>(texts_.back().c_str())});
      d.Kind = 1;
      d.Value = reinterpret_cast<uint64_t>(&keys_.back());
    } else {
      numbers_.push_back(ix.number);
      d.Kind = 0;
      d.Value = reinterpret_cast<uint64_t>(&numbers_.back());
    }
    list_.push_back(d);
  }
}

Variant* SetCell(Variant* a, std::initializer_list<Ix> path) {
  IndexList list(path);
  return ArraySet(list.size(), a, 0, 0, list.data());
}

Variant* GetCell(Variant* a, std::initializer_list<Ix> path, bool snapshot) {
  IndexList list(path);
  return ArrayGet(list.size() | (snapshot ? 0x40000000u : 0u), a, 0, 0, list.data());
}

void Put(Variant* a, std::initializer_list<Ix> path, int64_t value) {
  Variant* cell = SetCell(a, path);
  ExecEqVariantWith(nullptr, cell, &value, kTypeInt, 0);
}

int64_t Read(Variant* a, std::initializer_list<Ix> path) {
  Variant* cell = GetCell(a, path);
  Variant out{};
  ExecEqVariantWith(nullptr, &out, cell, kTypeVariant, 0);
  const int64_t v = VariantTypeCode(&out) == kTypeInt ? static_cast<int64_t>(out.value) : 0;
  ClearVariant(&out);
  return v;
}

VarrayHeader* HeaderOf(const Variant* a) {
  TScriptExec* exec = GetCurExec();
  if (VariantTypeCode(a) != kTypeArray || a->value == 0) return nullptr;
  const uint64_t w = ArrTableWord(exec, a->value - 1);
  return VarrayHdrIsPointer(w) != 0 ? reinterpret_cast<VarrayHeader*>(w) : nullptr;
}

VarrayHeader* NewHeader(uint64_t arr_num, uint64_t capacity) {
  const uint64_t cells = capacity != 0 ? capacity : arr_num;
  auto* h = static_cast<VarrayHeader*>(AllocSFill(64 + 24 * static_cast<int64_t>(cells), 0));
  h->ArrNum = arr_num;
  h->Capacity = capacity;
  return h;
}

void ArrayTest::SetUp() {
  ArrDrainPendingElem();
  ArrQuarSetClockForTest(nullptr);
  ArrQuarantineDrainForTest();
  ArrSettingsResetForTest();
  exec_ = exec_test::NewQuietExec();
  SetCurExec(exec_);
}

void ArrayTest::TearDown() {
  ArrDrainPendingElem();
  ArrQuarSetClockForTest(nullptr);
  ArrQuarantineDrainForTest();
  for (const std::string& name : env_) value_test::SetEnv(name.c_str(), nullptr);
  ArrSettingsResetForTest();
  value_test::UseExec();
}

void ArrayTest::SetEnv(const char* name, const char* value) {
  env_.push_back(name);
  value_test::SetEnv(name, value);
}

}  // namespace array_test
