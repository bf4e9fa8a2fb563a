// Function addresses stored into function pointers by whole compiled
// sources, for functions defined before and after the store: the records
// the module completion or the object writer takes, and the words they
// leave in the ARM64 module code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codegen/image/relocations.h"
#include "compiler_fixture.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// One function-address site of a compiled module.
struct AddressSite {
  std::string callee;
  uint64_t site = 0;
  int64_t form = 0;  // SiteWidth of a call record, AddressForm of a call fixup
};

struct Compiled {
  std::vector<uint8_t> code;
  std::vector<std::string> errors;
  std::vector<AddressSite> records;  // call records of the default form
  std::vector<AddressSite> fixups;   // call fixups of native code
  std::vector<std::pair<std::string, int64_t>> offsets;  // the functions' code offsets
  int64_t OffsetOf(const std::string& name) const {
    for (const auto& [n, at] : offsets) {
      if (n == name) return at;
    }
    return -1;
  }
  std::string Listing(uint64_t at, uint64_t n) const { return Arm64Listing(code.data() + at, n); }
};

Compiled CompileArm64(const std::string& source) {
  const int64_t arm = g_CompilerState.TargetArm64;
  const int64_t arch = g_CompilerState.TargetArch;
  g_CompilerState.TargetArm64 = 1;
  g_CompilerState.TargetArch = 3;
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  Compiled out;
  {
    CompilerFixture<> f;
    f.Parse(source);
    uint64_t size = 0;
    uint8_t* image = f.c->Compile(&size, nullptr);
    f.c->firstNode = f.c->lastNode = nullptr;
    if (image != nullptr) (void)PgMemoryFree(image);
    out.errors = f.log.texts;
    out.code.assign(f.c->CodeBuf, f.c->CodeBuf + f.c->CodeSize);
    for (FuncRecord* r = f.c->funcList; r != nullptr; r = r->next) {
      if (r->name != nullptr && FuncCodeOffset(r) > 0) out.offsets.emplace_back(r->name, FuncCodeOffset(r));
    }
    for (CallRecord* r = f.c->ImportRefList; r != nullptr; r = r->Next) {
      if (r->Callee == nullptr || r->Callee->name == nullptr) continue;
      out.records.push_back({r->Callee->name, static_cast<uint64_t>(r->Site), r->SiteWidth});
    }
    for (uint64_t i = 0; i < GetCallFixupCount(f.c); ++i) {
      out.fixups.push_back({GetCallFixupFunc(f.c, i)->name, GetCallFixupSite(f.c, i),
                            static_cast<int64_t>(GetCallFixupTarget(f.c, i))});
    }
    ResetCallFixups(Cx());
  }
  EngineQuietFlag = quiet;
  g_CompilerState.TargetArm64 = arm;
  g_CompilerState.TargetArch = arch;
  return out;
}

const AddressSite* Find(const std::vector<AddressSite>& sites, const std::string& callee) {
  for (const AddressSite& s : sites) {
    if (s.callee == callee) return &s;
  }
  return nullptr;
}

// The record of the function's address: the movz/movk pair behind the
// code-base load holds the function's final offset.
void ExpectCompleted(const Compiled& m, const std::string& name) {
  SCOPED_TRACE(name);
  const int64_t offset = m.OffsetOf(name);
  ASSERT_GT(offset, 0);
  const AddressSite* r = Find(m.records, name);
  ASSERT_NE(r, nullptr) << "no record completes the address";
  EXPECT_EQ(r->form, kArmCodeOffsetSite);
  ASSERT_GE(r->site, 4u);
  ASSERT_LE(r->site + 12, m.code.size());
  EXPECT_EQ(m.Listing(r->site - 4, 16), "ldr x23, [x21, #648]; mov x17, #" + std::to_string(offset) +
                                            "; movk x17, #0, lsl #16; add x23, x23, x17");
}

// The default form: the file-scope code is compiled before every function
// body, so both stores there meet functions whose offset is still unknown;
// the completion writes each one's offset into the pair that x23 adds.
TEST(FunctionAddress, Arm64DefaultFormCompletesTheOffsetOfFunctionsPlacedAfterTheStore) {
  REQUIRE_LLVM_MC();
  const Compiled m = CompileArm64(
      "f_ptr p;\nf_ptr q;\nint later(int a);\nint early(int a) { return a + 1; }\n"
      "p = later;\nq = early;\nint later(int a) { return a + 2; }\n");
  ASSERT_TRUE(m.errors.empty()) << m.errors[0];
  ExpectCompleted(m, "later");
  ExpectCompleted(m, "early");
}

// Inside function bodies (compiled the last defined first), with the
// function defined before the body that stores its address and after it:
// each store is completed with the function's offset.
TEST(FunctionAddress, Arm64DefaultFormStoresInBodiesAreCompletedInEitherOrder) {
  REQUIRE_LLVM_MC();
  const char* sources[] = {
      "f_ptr q;\nint early(int a);\nvoid keep() { q = early; }\nint early(int a) { return a + 1; }\nkeep();\n",
      "f_ptr q;\nint early(int a) { return a + 1; }\nvoid keep() { q = early; }\nkeep();\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const Compiled m = CompileArm64(source);
    ASSERT_TRUE(m.errors.empty()) << m.errors[0];
    ExpectCompleted(m, "early");
  }
}

// Native code: the address of a function defined after the store and of
// one defined before it each leaves an address fixup at its adrp word.
TEST(FunctionAddress, Arm64NativeAddressesOfEarlierAndLaterFunctionsLeaveTheirFixups) {
  REQUIRE_LLVM_MC();
  const Compiled m = CompileArm64(
      "native_only_flag 1\nf_ptr p;\nf_ptr q;\nint later(int a);\nint early(int a) { return a + 1; }\n"
      "int main()\n{\n  p = later;\n  q = early;\n  return 0;\n}\nint later(int a) { return a + 2; }\n");
  ASSERT_TRUE(m.errors.empty()) << m.errors[0];
  for (const char* name : {"later", "early"}) {
    SCOPED_TRACE(name);
    const AddressSite* f = Find(m.fixups, name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->form, 1);
    ASSERT_LE(f->site + 8, m.code.size());
    EXPECT_EQ(m.Listing(f->site, 8), "adrp x23, #0; add x23, x23, #0");
  }
}

}  // namespace
}  // namespace zav::codegen_test
