// The start from the desktop inside an application bundle: an executable in
// X.app/Contents/MacOS/ started with nothing but the launcher's process
// serial number runs the script that Contents/Resources/App/zav_start
// names, in that folder, with the variables of its zav_env file, and keeps
// its compiled images in the user's cache folder for the bundle.
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kExePathBytes = 4000;
constexpr uint64_t kStartBytes = 511;
constexpr uint64_t kEnvBytes = 65536;
constexpr uint64_t kEnvNameBytes = 4400;
constexpr const char* kMacOsFolder = "/Contents/MacOS/";
constexpr uint64_t kMacOsFolderLen = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool ValidEnvName(const char* name) {
  for (const char* p = name; *p != 0; ++p) {
    const char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Reads from the handle until n bytes arrived, the end, or an error.
uint64_t ReadUpTo(int64_t handle, char* buffer, uint64_t n) {
  uint64_t total = 0;
  while (total < n) {
    uint64_t got = 0;
    if (ReadFileData(handle, buffer + total, n - total, &got, 0) == 0 || got == 0) break;
    total += got;
  }
  return total;
}

// One line of zav_env (its line feed already cut off).
void ApplyEnvLine(char* line) {
  uint64_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
  char* name = line;
  while (IsBlank(*name)) ++name;
  if (*name == 0 || *name == '#') return;
  char* eq = std::strchr(line, '=');
  if (eq == nullptr || eq == name) return;
  char* nameEnd = eq;
  while (nameEnd > name && IsBlank(nameEnd[-1])) --nameEnd;
  *nameEnd = 0;
  char* value = eq + 1;
  while (IsBlank(*value)) ++value;
  char* valueEnd = value + std::strlen(value);
  while (valueEnd > value && IsBlank(valueEnd[-1])) --valueEnd;
  *valueEnd = 0;
  if (!ValidEnvName(name)) {
    platform_fprintf(platform_stderr, "zav_env: '%s' is not a valid name, skipped\n", name);
    return;
  }
  if (IsSecretEnvName(name) == 1) {
    platform_fprintf(platform_stderr,
                     "zav_env: '%s' names a secret - not taken from the bundle (use the app's login / keychain)\n",
                     name);
    return;
  }
  (void)platform_setenv(name, value, 0);  // only fails out of memory: the variable stays unset
}

}  // namespace

extern "C" {

int64_t IsSecretEnvName(const char* name) {
  const uint64_t n = std::strlen(name);
  if (n >= 255) return 1;
  char upper[256];
  for (uint64_t i = 0; i <= n; ++i) {
    const char c = name[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (std::strcmp(upper, "TA_SECRETS") == 0) return 0;
  static const char* const kSecretWords[] = {"LOGIN", "PWHASH", "PASSW", "TOKEN",
                                             "SECRET", "PWD",    "APIKEY", "API_KEY"};
  for (const char* word : kSecretWords) {
    if (std::strstr(upper, word) != nullptr) return 1;
  }
  return 0;
}

void LoadZavEnv(const char* folder) {
  char path[kEnvNameBytes];
  const int written = platform_snprintf(path, sizeof path, "%szav_env", folder);
  if (written < 0 || static_cast<uint64_t>(written) >= sizeof path) return;
  const int64_t handle = FileOpen(path, "r");
  if (handle == -1) return;
  auto* text = static_cast<char*>(platform_malloc(kEnvBytes + 1));
  if (text == nullptr) {
    (void)FileClose(handle);  // a read-only handle: nothing is lost
    return;
  }
  uint64_t end = ReadUpTo(handle, text, kEnvBytes);
  if (end == kEnvBytes) {
    char extra = 0;
    if (ReadUpTo(handle, &extra, 1) == 1) {
      platform_fprintf(platform_stderr, "zav_env: file over 64 KB, rest ignored\n");
      uint64_t lastLf = 0;
      bool found = false;
      for (uint64_t i = 0; i < kEnvBytes; ++i) {
        if (text[i] == '\n') {
          lastLf = i;
          found = true;
        }
      }
      end = found ? lastLf + 1 : 0;
    }
  }
  (void)FileClose(handle);  // a read-only handle: nothing is lost
  if (end == 0) {
    platform_free(text);
    return;
  }
  text[end] = 0;
  for (char* line = text; line != nullptr && *line != 0;) {
    char* lf = std::strchr(line, '\n');
    char* next = nullptr;
    if (lf != nullptr) {
      *lf = 0;
      next = lf + 1;
    }
    ApplyEnvLine(line);
    line = next;
  }
  platform_free(text);
}

}  // extern "C"

namespace {

// Whether every argument after the program's name is the launcher's
// process serial number (true without any).
bool OnlyLauncherArgs(int64_t argc, char** argv) {
  for (int64_t i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-psn_", 5) != 0) return false;
  }
  return true;
}

[[gnu::noinline]] int64_t StartAtExePath(int64_t* argc, char*** argv) {
  char path[kExePathBytes];
  path[0] = 0;
  if (ExePathName(nullptr, path, sizeof path) <= 0) return 0;
  return AppBundleStartAt(path, argc, argv);
}

// The start from the bundle whose "/Contents/MacOS/" begins at at in
// exePath. Its buffers live in this frame, which only a bundle start
// enters: every other start leaves that much of the stack untouched.
[[gnu::noinline]] int64_t StartInBundle(const char* exePath, const char* at, int64_t* argc, char*** argv) {
  char bundle[kExePathBytes];
  const uint64_t bundleLen = static_cast<uint64_t>(at - exePath);
  std::memcpy(bundle, exePath, bundleLen);
  bundle[bundleLen] = 0;

  char* app = Concat3(bundle, "/Contents/Resources/App/", "");
  char* startName = Concat3(app, "zav_start", "");
  const int64_t handle = FileOpen(startName, "r");
  platform_free(startName);
  if (handle == -1) {
    platform_free(app);
    return 0;
  }
  char first[kStartBytes + 1];
  const uint64_t got = ReadUpTo(handle, first, kStartBytes);
  (void)FileClose(handle);  // a read-only handle: nothing is lost
  if (got == 0) {
    platform_free(app);
    return 0;
  }
  uint64_t len = 0;
  while (len < got && first[len] != '\n' && first[len] != '\r' && first[len] != 0) ++len;
  while (len > 0 && first[len - 1] == ' ') --len;
  first[len] = 0;
  if (len == 0 || platform_chdir(app) != 0) {
    platform_free(app);
    return 0;
  }
  LoadZavEnv(app);

  EngineSettings& s = g_EngineSettings;
  s.bundleAppDir = app;
  s.bundleAppDirLen = static_cast<int64_t>(std::strlen(app));
  s.bundleArgv[0] = (*argv)[0];
  s.bundleArgv[1] = Concat3(app, first, "");
  s.bundleArgv[2] = nullptr;
  *argc = 2;
  *argv = s.bundleArgv;

  const char* nameStart = std::strrchr(bundle, '/');
  nameStart = nameStart != nullptr ? nameStart + 1 : bundle;
  char name[kExePathBytes];
  const uint64_t nameLen = static_cast<uint64_t>(bundle + bundleLen - 4 - nameStart);
  std::memcpy(name, nameStart, nameLen);
  name[nameLen] = 0;
  const char* home = EnvHome();
  if (home != nullptr && home[0] != 0) {
    char* inner = Concat3("/Library/Caches/", name, "/");
    s.bundleCacheDir = Concat3(home, inner, "");
    platform_free(inner);
    s.bundleCacheDirLen = static_cast<int64_t>(std::strlen(s.bundleCacheDir));
    MakeDirs(s.bundleCacheDir);
  }
  return 1;
}

}  // namespace

extern "C" {

int64_t AppBundleStartAt(const char* exePath, int64_t* argc, char*** argv) {
  if (!OnlyLauncherArgs(*argc, *argv)) return 0;
  const uint64_t n = std::strlen(exePath);
  if (n >= kExePathBytes) return 0;
  const char* at = nullptr;
  for (uint64_t i = 4; i + kMacOsFolderLen <= n; ++i) {
    if (std::memcmp(exePath + i, kMacOsFolder, kMacOsFolderLen) == 0) {
      at = exePath + i;
      break;
    }
  }
  if (at == nullptr || std::memcmp(at - 4, ".app", 4) != 0) return 0;
  return StartInBundle(exePath, at, argc, argv);
}

int64_t AppBundleStart(int64_t* argc, char*** argv) {
  // Arguments of its own rule a bundle start out before the executable's
  // path is copied into a frame of its size.
  if (!OnlyLauncherArgs(*argc, *argv)) return 0;
  return StartAtExePath(argc, argv);
}

}  // extern "C"
