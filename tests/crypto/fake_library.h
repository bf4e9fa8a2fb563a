// A stand-in for the host's loader under the crypto bindings: it logs the
// libraries opened and the names looked up, can refuse libraries or names,
// and can answer names with functions of the test's own; everything else
// goes to the real loader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/detail/ssl_internal.h"
#include "crypto/detail/zlib_internal.h"

namespace crypto_test {

struct FakeLoader {
  std::vector<std::string> opened;     // paths, the executable's folder written "[dir]"
  std::vector<std::string> looked;     // names asked for
  std::set<std::string> refusedFiles;  // file names (after the last '/') that do not open
  std::set<std::string> missingNames;
  std::map<std::string, const void*> names;  // answered with the test's functions
  const char* errorText = "no such library";
  bool logToStderr = false;  // also write "open <path>" lines (for death tests)
};

// The loader in use by both bindings while a test runs; Install resets the
// bindings' cells and handles and points their host calls here.
FakeLoader& Loader();
void InstallFakeLoader();
// Back to the real loader with clear cells (the next call loads anew).
void RestoreRealLoader();

// A test whose bindings start unloaded on the fake loader.
class FakeLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeLoader(); }
  void TearDown() override { RestoreRealLoader(); }
};

}  // namespace crypto_test
