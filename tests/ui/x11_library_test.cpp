// The window system's library is mapped at the first call of one of its
// functions, not when the process starts, and then gives every function the
// window layer calls.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ui/platform/x11_state.h"

namespace {

bool Mapped(const char* name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(X11Library, MappedOnlyOnceAFunctionOfItIsWanted) {
  EXPECT_FALSE(Mapped("libX11.so"));
  const zav::x11::Library& lib = zav::x11::Lib();
  EXPECT_TRUE(Mapped("libX11.so"));
#define ZAV_X11_FOUND(name) EXPECT_NE(lib.name, nullptr) << #name;
  ZAV_X11_FUNCTIONS(ZAV_X11_FOUND)
#undef ZAV_X11_FOUND
  EXPECT_EQ(&zav::x11::Lib(), &lib);  // loaded once
}

}  // namespace
