// The executive's library binding: a library that opens gives its handle
// and a table with one address per name (null for a name it lacks, room
// for one more word), a library that does not open gives handle 0 and no
// table, and the loader's reason, which names it, on the error stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include "driver/compile/runtime_compile.h"
#include "platform/platform.h"
#include "tests/fd_capture.h"

namespace zav {
namespace {

StringSlot PathOf(const char* text) {
  return StringSlot{std::char_traits<char>::length(text), reinterpret_cast<uint64_t>(text)};
}

TEST(LibraryBinding, EveryNameGetsItsAddressOrNull) {
  const StringSlot path = PathOf("libc.so.6");
  static constexpr char kNames[] = "strlen\0no_such_symbol_here\0memcpy";
  uint64_t table = 0;
  uint64_t result[64] = {};
  (void)BindLibraryFunctions(&path, 3, kNames, &table, result);
  void* handle = reinterpret_cast<void*>(result[kBuiltinScalar]);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(table, 0u);
  const auto* words = reinterpret_cast<const uint64_t*>(table);
  EXPECT_EQ(words[0], reinterpret_cast<uint64_t>(dl_sym(handle, "strlen")));
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], reinterpret_cast<uint64_t>(dl_sym(handle, "memcpy")));
  EXPECT_NE(words[2], 0u);
  EXPECT_EQ(words[3], 0u) << "the word after the last name stays clear";
  (void)FreeS(reinterpret_cast<void*>(table));
}

TEST(LibraryBinding, NoNamesStillMakeATable) {
  const StringSlot path = PathOf("libc.so.6");
  uint64_t table = 0;
  uint64_t result[64] = {};
  (void)BindLibraryFunctions(&path, 0, "", &table, result);
  EXPECT_NE(result[kBuiltinScalar], 0u);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(table)[0], 0u);
  (void)FreeS(reinterpret_cast<void*>(table));
}

TEST(LibraryBinding, ALibraryThatDoesNotOpenGivesNoTable) {
  const StringSlot path = PathOf("no-such-library-anywhere.so");
  uint64_t table = 0;
  uint64_t result[64] = {};
  result[kBuiltinScalar] = 9;
  const std::string said =
      zav_test::Capture(STDERR_FILENO, [&] { (void)BindLibraryFunctions(&path, 1, "strlen", &table, result); });
  EXPECT_EQ(result[kBuiltinScalar], 0u);
  EXPECT_EQ(table, 0u);
  EXPECT_EQ(said.rfind("dlopen failed: no-such-library-anywhere.so: ", 0), 0u) << said;
}

}  // namespace
}  // namespace zav
