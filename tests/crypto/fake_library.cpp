#include "tests/crypto/fake_library.h"

#include <cstring>

#include "platform/platform.h"
#include "text/text.h"

namespace crypto_test {

namespace {

FakeLoader g_loader;

std::string Shown(const char* path) {
  const std::string text = path;
  const std::string dir = ExeDirText();
  if (!dir.empty() && text.compare(0, dir.size(), dir) == 0)
    return "[dir]" + text.substr(dir.size());
  return text;
}

void* FakeOpen(const char* path, int64_t flags) {
  const std::string shown = Shown(path);
  g_loader.opened.push_back(shown);
  if (g_loader.logToStderr) {
    const std::string line = "open " + shown + "\n";
    (void)platform_write(2, line.data(), line.size());
  }
  const char* slash = std::strrchr(path, '/');
  const std::string file = slash != nullptr ? slash + 1 : path;
  if (g_loader.refusedFiles.count(file) != 0) return nullptr;
  return dl_open(path, flags);
}

void* FakeSymbol(void* handle, const char* name) {
  g_loader.looked.push_back(name);
  if (g_loader.missingNames.count(name) != 0) return nullptr;
  const auto own = g_loader.names.find(name);
  if (own != g_loader.names.end()) return const_cast<void*>(own->second);
  return dl_sym(handle, name);
}

const char* FakeError() { return g_loader.errorText; }

}  // namespace

FakeLoader& Loader() { return g_loader; }

void InstallFakeLoader() {
  zav::crypto_detail::SslBindingResetForTest();
  zav::crypto_detail::ZlibBindingResetForTest();
  g_loader = FakeLoader();
  const zav::crypto_detail::BindingHostOps fake = {FakeOpen, FakeSymbol, FakeError};
  zav::crypto_detail::g_SslHost = fake;
  zav::crypto_detail::g_ZlibHost = fake;
}

void RestoreRealLoader() {
  zav::crypto_detail::SslBindingResetForTest();
  zav::crypto_detail::ZlibBindingResetForTest();
}

}  // namespace crypto_test
