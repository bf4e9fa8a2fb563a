// Where compiled images live: the image folder beside the script ("Bin" or
// the name ZAV_BIN_SUBDIR gives), the image path of a script, and the
// bundle redirect into the user's cache folder; the text and folder helpers
// the bundle start shares.
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr int64_t kSubdirMax = 64;

char g_Subdir[kSubdirMax + 1] = {};
int64_t g_SubdirLen = -1;

bool AllowedSubdirChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool SubdirAcceptable(const char* value) {
  if (value[0] == '.') return false;
  int64_t n = 0;
  for (; value[n] != 0; ++n) {
    if (n >= kSubdirMax || !AllowedSubdirChar(value[n])) return false;
  }
  return true;
}

void DecideSubdir() {
  const char* value = EnvBinSubdir();
  if (value != nullptr && value[0] != 0 && SubdirAcceptable(value)) {
    g_SubdirLen = static_cast<int64_t>(std::strlen(value));
    CopyBytes(g_Subdir, value, static_cast<uint64_t>(g_SubdirLen));
    g_Subdir[g_SubdirLen] = 0;
    return;
  }
  if (value != nullptr && value[0] != 0) PrintfStdout("[ZAV_BIN_SUBDIR] invalid value ignored, using Bin\n");
  CopyBytes(g_Subdir, "Bin", 4);
  g_SubdirLen = 3;
}

}  // namespace

extern "C" {

const char* BinSubdir(int64_t* lengthOut) {
  if (g_SubdirLen < 0) DecideSubdir();
  if (lengthOut != nullptr) *lengthOut = g_SubdirLen;
  return g_Subdir;
}

void BinSubdirReset() { g_SubdirLen = -1; }

}  // extern "C"

namespace {

// The room BinPathFor gives the plain image path of scriptPath: enough
// for a name without an extension to replace, its NUL included.
uint64_t PlainBinPathRoom(const char* scriptPath) {
  int64_t subLen = 0;
  (void)BinSubdir(&subLen);
  return std::strlen(scriptPath) + static_cast<uint64_t>(subLen) + 1 + 3 + 1;
}

// Writes the plain image path of scriptPath, its NUL behind it, into out of
// outBytes bytes: false (out written only within them) where it does not
// fit.
bool WritePlainBinPath(const char* scriptPath, char* out, uint64_t outBytes) {
  const uint64_t n = std::strlen(scriptPath);
  int64_t subLen = 0;
  const char* sub = BinSubdir(&subLen);
  // The directory with its separator, the folder name, then the separator
  // and the file name; a bare name (no separator) gets "Bin/" before it.
  int64_t k = -1;
  for (uint64_t i = 0; i < n; ++i) {
    if (scriptPath[i] == '/' || scriptPath[i] == '\\') k = static_cast<int64_t>(i);
  }
  const uint64_t s = static_cast<uint64_t>(subLen);
  const uint64_t t = n + s + 1;
  if (t + 1 > outBytes) return false;
  const uint64_t dir = static_cast<uint64_t>(k + 1);
  CopyBytes(out, scriptPath, dir);
  CopyBytes(out + dir, sub, s);
  if (k >= 0) {
    CopyBytes(out + dir + s, scriptPath + k, n - dir + 1);
  } else {
    out[s] = '/';
    CopyBytes(out + s + 1, scriptPath, n);
  }
  // The extension's three letters become "bin"; a name without one gets
  // "bin" behind it.
  if (t >= 4 && out[t - 4] == '.') {
    CopyBytes(out + t - 3, "bin", 3);
    out[t] = 0;
    return true;
  }
  if (t + 4 > outBytes) return false;
  CopyBytes(out + t, "bin", 3);
  out[t + 3] = 0;
  return true;
}

// Whether the bundle's image cache takes the place of the plain path out.
bool BundleCacheMoves(const char* out) {
  const EngineSettings& set = g_EngineSettings;
  if (set.binMode == kBinModeProduction || set.bundleCacheDir == nullptr || set.bundleAppDir == nullptr)
    return false;
  const uint64_t appLen = static_cast<uint64_t>(set.bundleAppDirLen);
  return std::strlen(out) > appLen && std::memcmp(out, set.bundleAppDir, appLen) == 0;
}

}  // namespace

extern "C" {

int64_t BinPathInto(const char* scriptPath, char* out, uint64_t outBytes) {
  return WritePlainBinPath(scriptPath, out, outBytes) && !BundleCacheMoves(out) ? 1 : 0;
}

char* BinPathFor(const char* scriptPath) {
  const uint64_t room = PlainBinPathRoom(scriptPath);
  auto* out = static_cast<char*>(PgAllocSized(static_cast<int64_t>(room)));
  std::memset(out, 0, room);
  (void)WritePlainBinPath(scriptPath, out, room);  // always fits its room
  if (!BundleCacheMoves(out)) return out;
  const EngineSettings& set = g_EngineSettings;
  const uint64_t appLen = static_cast<uint64_t>(set.bundleAppDirLen);
  char* cached = Concat3(set.bundleCacheDir, out + appLen, "");
  PgFreeSized(out);
  // The folders of the image (the text up to its last separator).
  uint64_t cut = 0;
  for (uint64_t i = 0; cached[i] != 0; ++i) {
    if (cached[i] == '/') cut = i;
  }
  const uint64_t cachedLen = std::strlen(cached);
  auto* result = static_cast<char*>(PgAllocSized(static_cast<int64_t>(cachedLen + 1)));
  CopyBytes(result, cached, cachedLen + 1);
  cached[cut] = 0;
  MakeDirs(cached);
  platform_free(cached);
  return result;
}

char* Concat3(const char* a, const char* b, const char* c) {
  const uint64_t na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
  auto* out = static_cast<char*>(platform_malloc(na + nb + nc + 1));
  if (out == nullptr) {
    platform_fprintf(platform_stderr, "zav: out of memory joining a path of %d bytes\n",
                     static_cast<int>(na + nb + nc));
    platform_exit(1);
  }
  CopyBytes(out, a, na);
  CopyBytes(out + na, b, nb);
  CopyBytes(out + na + nb, c, nc);
  out[na + nb + nc] = 0;
  return out;
}

void MakeDirs(const char* path) {
  char* copy = Concat3(path, "", "");
  for (uint64_t i = 1;; ++i) {
    const char c = copy[i];
    if (c == '/' || c == 0) {
      copy[i] = 0;
      // A folder that cannot be made fails the open of the file in it.
      if (DirExists(copy) != 1) (void)platform_mkdir(copy, 0755);
      copy[i] = c;
    }
    if (c == 0) break;
  }
  platform_free(copy);
}

}  // extern "C"
