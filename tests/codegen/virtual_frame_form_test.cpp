// The frame form of a virtual method that its calls take in line: the
// largest frame among the methods a table entry for it may name in the
// compilation's classes, or none (-1) where a table entry may name a frame
// the form does not fit.
#include <gtest/gtest.h>

#include <cstdint>

#include "codegen/module/module.h"
#include "compiler_fixture.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

class VirtualFrameForm : public ::testing::Test {
 protected:
  void SetUp() override { ownClasses = c()->classList; }
  // The records of this test are not the parser's to free.
  void TearDown() override { c()->classList = ownClasses; }
  TYantCompiler* c() { return fx.c; }

  ClassRecord* Class(ClassRecord* base = nullptr, ClassRecord* outer = nullptr) {
    ClassRecord* cls = pool.Class(ClassKind::Class, 16);
    ClassRecord** list = outer != nullptr ? &outer->nested : &c()->classList;
    cls->nextClass = *list;
    *list = cls;
    if (base != nullptr) pool.SetBase(cls, base);
    return cls;
  }
  // A virtual method of cls with its code at code (0 none, -1 in another
  // module) and its frame, overriding parent where one is given.
  FuncRecord* Method(ClassRecord* cls, int64_t code, int64_t frame, FuncRecord* parent = nullptr) {
    FuncRecord* m = pool.Func();
    m->virtualKind = 1;
    m->virtualNumber = 1;
    m->ownerClass = cls;
    FuncCodeOffset(m) = code;
    FuncFrameSize(m) = frame;
    SetFuncOverrides(m, parent);
    m->next = cls->methods;
    cls->methods = m;
    return m;
  }

  CompilerFixture<> fx;
  RecordPool pool;
  ClassRecord* ownClasses = nullptr;
};

// Each row a base method (frame 40) and what its classes add; the form of
// the base's method and of the first derived class's.
TEST_F(VirtualFrameForm, TheLargestFrameOfEveryOverrideWithinTheSpread) {
  enum Change {
    kAlone, kWithinSpread, kBiggerBeyondSpread, kNestedOverride, kNestedBeyondSpread, kCopyWithoutCode,
    kOtherHierarchy, kImportedOverride, kBodyElsewhere, kNoCodeAnywhere, kDeepChain,
  };
  const struct {
    const char* what;
    Change change;
    int64_t baseForm;
    int64_t derivedForm;
  } rows[] = {
      {"the base method alone", kAlone, 40, -1},
      {"overrides of 64 and 56 bytes", kWithinSpread, 64, 64},
      {"an override with a frame 72 bytes bigger", kBiggerBeyondSpread, -1, 64},
      {"an override in a nested class", kNestedOverride, 96, 96},
      {"an override in a nested class beyond the spread", kNestedBeyondSpread, -1, 120},
      {"a derived class's copy without code is the base's", kCopyWithoutCode, 40, 40},
      {"a method of another hierarchy", kOtherHierarchy, 64, 64},
      {"an override bound at load", kImportedOverride, -1, -1},
      {"an override whose body is in another module", kBodyElsewhere, -1, -1},
      {"no body anywhere", kNoCodeAnywhere, -1, -1},
      {"an override of an override", kDeepChain, 88, 88},
  };
  for (const auto& row : rows) {
    c()->classList = nullptr;
    ClassRecord* base = Class();
    FuncRecord* top = Method(base, row.change == kNoCodeAnywhere ? 0 : 100, 40);
    ClassRecord* derived = Class(base);
    FuncRecord* mid = nullptr;
    switch (row.change) {
      case kAlone:
        mid = Method(derived, 0, 0);  // a method of its own that overrides nothing
        mid->virtualKind = 0;
        break;
      case kWithinSpread:
        mid = Method(derived, 200, 64, top);
        Method(Class(base), 300, 56, top);
        break;
      case kBiggerBeyondSpread:
        mid = Method(derived, 200, 64, top);
        Method(Class(base), 300, 112, top);
        break;
      case kNestedOverride:
        mid = Method(derived, 200, 64, top);
        Method(Class(derived, derived), 300, 96, mid);
        break;
      case kNestedBeyondSpread:
        mid = Method(derived, 200, 64, top);
        Method(Class(derived, base), 300, 120, mid);
        break;
      case kCopyWithoutCode:
        mid = Method(derived, 0, 500, top);  // its frame word is no frame of code
        break;
      case kOtherHierarchy:
        mid = Method(derived, 200, 64, top);
        Method(Class(), 300, 240);
        break;
      case kImportedOverride:
        mid = Method(derived, 200, 64, top);
        FuncImported(Method(Class(derived), 300, 64, mid)) = 1;
        break;
      case kBodyElsewhere:
        mid = Method(derived, 200, 64, top);
        Method(Class(derived), -1, 64, mid);
        break;
      case kNoCodeAnywhere:
        mid = Method(derived, 0, 64, top);
        break;
      case kDeepChain: {
        mid = Method(derived, 200, 64, top);
        ClassRecord* third = Class(derived);
        FuncRecord* over = Method(third, 0, 0, mid);  // a copy: served by the derived class's
        Method(Class(third), 400, 88, over);
        break;
      }
    }
    EXPECT_EQ(OverrideFrameForm(c(), top), row.baseForm) << row.what;
    EXPECT_EQ(OverrideFrameForm(c(), mid), row.derivedForm) << row.what;
  }
  // A method that is not virtual has no form.
  c()->classList = nullptr;
  FuncRecord* plain = Method(Class(), 100, 40);
  plain->virtualKind = 0;
  EXPECT_EQ(OverrideFrameForm(c(), plain), -1);
  EXPECT_EQ(kOverrideFrameSpread, 64);
}

}  // namespace
}  // namespace zav::codegen_test
