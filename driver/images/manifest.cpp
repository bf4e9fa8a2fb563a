// The app manifest: -make-manifest walks an application's folder tree,
// checks every compiled image in its bin folders and writes
// "MANIFEST.zav-bins" with the engine, the digest of the body and one
// sorted line per image; and the helpers that the writer and production
// mode share (path normalising, hexadecimal text, the in-memory trailer
// check, the line reader's fields).
//
// A root (or manifest path) that begins with '.' is taken relative to the
// working folder throughout: the walk, the image reads and the manifest
// write all see the same files.
#include <cstring>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kPathBytes = 4096;
constexpr uint64_t kPathCapacity = 4000;
constexpr const char* kManifestName = "MANIFEST.zav-bins";
constexpr uint32_t kManifestMode = 0644;  // readable by all, written by its owner alone

struct ManifestBuilder {
  char** lines = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  int64_t refused = 0;
};

ManifestBuilder g_Builder;

// One folder of the walk's current path (device and inode).
struct WalkLevel {
  uint64_t device;
  uint64_t inode;
  const WalkLevel* up;
};

bool OnWalkPath(const WalkLevel* level, uint64_t device, uint64_t inode) {
  for (; level != nullptr; level = level->up) {
    if (level->device == device && level->inode == inode) return true;
  }
  return false;
}

char* NewText(uint64_t size) { return static_cast<char*>(AllocSFill(static_cast<int64_t>(size), 0)); }

int64_t Walk(const char* folder, int64_t isBinFolder, const char* root, uint64_t rootLen,
             const WalkLevel* up) {
  WalkLevel here{0, 0, up};
  if (platform_stat_id(folder, &here.device, &here.inode) != 0) return 0;
  void* listing = platform_dir_open(folder);
  if (listing == nullptr) return 0;
  int64_t subLen = 0;
  const char* sub = BinSubdir(&subLen);
  const uint64_t folderLen = std::strlen(folder);
  const bool addSlash = folderLen == 0 || folder[folderLen - 1] != '/';
  for (const char* name = platform_dir_next(listing); name != nullptr; name = platform_dir_next(listing)) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const uint64_t nameLen = std::strlen(name);
    char* child = NewText(folderLen + (addSlash ? 1 : 0) + nameLen + 1);
    std::memcpy(child, folder, folderLen);
    uint64_t at = folderLen;
    if (addSlash) child[at++] = '/';
    std::memcpy(child + at, name, nameLen + 1);
    if (PathIsDir(child) == 1) {
      uint64_t device = 0, inode = 0;
      // A folder already on the walk's path (a link back up the tree) is
      // not entered again.
      if (platform_stat_id(child, &device, &inode) == 0 && !OnWalkPath(&here, device, inode)) {
        const bool bin = nameLen == static_cast<uint64_t>(subLen) && std::memcmp(name, sub, nameLen) == 0;
        (void)Walk(child, bin ? 1 : 0, root, rootLen, &here);  // refusals are counted in g_Builder
      }
    } else if (isBinFolder == 1 && nameLen > 4 && std::memcmp(name + nameLen - 4, ".bin", 4) == 0) {
      (void)AddManifestEntry(child, root, rootLen);  // refusals are counted in g_Builder
    }
    (void)FreeS(child);  // a release: nothing to act on if it fails
  }
  platform_dir_close(listing);
  return 0;
}

// A path that begins with '.' joined to the working folder, then
// normalized; else normalized as it is.
uint64_t NormalizeFromWorkingFolder(char* out, const char* path) {
  if (path[0] != '.') return NormalizePath(out, path, kPathCapacity);
  char cwd[kPathBytes];
  if (platform_getcwd(cwd, sizeof cwd) < 0) return NormalizePath(out, path, kPathCapacity);
  char* joined = Concat3(cwd, "/", path);
  const uint64_t n = NormalizePath(out, joined, kPathCapacity);
  platform_free(joined);
  return n;
}

}  // namespace

extern "C" {

uint64_t NormalizeManifestPath(char* out, const char* path) { return NormalizeFromWorkingFolder(out, path); }

void ManifestBuilderReset() { g_Builder = ManifestBuilder{}; }

int64_t PathIsDir(const char* path) {
  PlatformStatInfo info{};
  if (platform_stat(path, &info) != 0) return 0;
  return platform_s_isdir(static_cast<uint32_t>(info.mode)) ? 1 : 0;
}

uint64_t NormalizePath(char* out, const char* source, uint64_t capacity) {
  uint64_t n = 0;
  for (uint64_t i = 0; source[i] != 0 && n + 1 < capacity; ++i) {
    char c = source[i];
    if (c == '\\') c = '/';
    if (c == '/' && n > 0 && out[n - 1] == '/') continue;
    if (c == '.' && n > 0 && out[n - 1] == '/' && (source[i + 1] == '/' || source[i + 1] == '\\')) continue;
    out[n++] = c;
  }
  if (capacity > 0) out[n] = 0;
  return n;
}

void HexOfBytes(const uint8_t* bytes, uint64_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint64_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

void HexOfU64(uint64_t value, char* out) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  HexOfBytes(bytes, 8, out);
}

int64_t HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t BytesOfHex(const char* digits, uint8_t* out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t hi = ::HexDigitValue(static_cast<uint8_t>(digits[2 * i]));
    if (hi < 0) return 0;
    const int64_t lo = ::HexDigitValue(static_cast<uint8_t>(digits[2 * i + 1]));
    if (lo < 0) return 0;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return 1;
}

char* NextToken(char** cursor) {
  char* p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == 0) {
    *cursor = p;
    return nullptr;
  }
  char* field = p;
  while (*p != 0 && *p != ' ' && *p != '\t') ++p;
  if (*p != 0) *p++ = 0;
  *cursor = p;
  return field;
}

int64_t CheckImageTrailer(const char* image, uint64_t length) {
  if (image == nullptr || length == 0) return -1;
  const uint64_t size = length - 1;
  if (size < 64) return -1;
  BinTrailer t;
  std::memcpy(&t, image + size - sizeof t, sizeof t);
  if (std::memcmp(t.magic, "ZAVDEPS1", 8) != 0 || t.depBlockLen > size - 64) return -1;
  return t.engineHash == EngineHash() ? 1 : 0;
}

void ManifestListAdd(char* line) {
  ManifestBuilder& b = g_Builder;
  if (b.count == b.capacity) {
    const uint64_t capacity = b.capacity == 0 ? 256 : 2 * b.capacity;
    auto** lines = static_cast<char**>(AllocSFill(static_cast<int64_t>(capacity * sizeof(char*)), 0));
    if (b.count != 0) std::memcpy(lines, b.lines, b.count * sizeof(char*));
    b.lines = lines;  // the old array lives until the process ends, as the lines do
    b.capacity = capacity;
  }
  b.lines[b.count++] = line;
}

int64_t AddManifestEntry(const char* imagePath, const char* root, uint64_t rootLen) {
  int64_t length = 0;
  char* image = ReadFileToBuf(imagePath, &length);
  const int64_t r = image != nullptr ? CheckImageTrailer(image, static_cast<uint64_t>(length)) : -1;
  if (r != 1) {
    PrintfStdout("[make-manifest] REFUSE %s: %s\n", imagePath,
                 r == 0 ? "built by another engine" : "no dependency trailer (old format) or unreadable");
    ++g_Builder.refused;
    if (image != nullptr) (void)PgMemoryFree(image);  // a release: nothing to act on if it fails
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(length) - 1;
  uint8_t md5[16];
  char md5Hex[33], digestHex[17];
  HexOfBytes(Md5Digest(image, size, md5), 16, md5Hex);
  uint64_t digest = 0;
  std::memcpy(&digest, image + size - 32, 8);
  HexOfU64(digest, digestHex);
  (void)PgMemoryFree(image);  // a release: nothing to act on if it fails
  const uint64_t pathLen = std::strlen(imagePath);
  const char* relative = imagePath;
  if (pathLen > rootLen && std::memcmp(imagePath, root, rootLen) == 0) relative = imagePath + rootLen;
  const uint64_t lineBytes = 4 + std::strlen(relative) + 1 + 32 + 1 + 16 + 1;
  char* line = NewText(lineBytes);
  (void)platform_snprintf(line, lineBytes, "bin %s %s %s", relative, md5Hex, digestHex);  // sized to fit
  ManifestListAdd(line);
  return 1;
}

int64_t CollectBins(const char* folder, int64_t isBinFolder, const char* root, uint64_t rootLen) {
  return Walk(folder, isBinFolder, root, rootLen, nullptr);
}

int64_t MakeManifest(const char* rootTyped) {
  char root[kPathBytes];
  uint64_t rootLen = NormalizeFromWorkingFolder(root, rootTyped);
  if (rootLen == 0 || PathIsDir(root) != 1) {
    PrintfStdout("[make-manifest] %s is not a directory\n", rootTyped);
    return 1;
  }
  if (root[rootLen - 1] != '/') {
    root[rootLen++] = '/';
    root[rootLen] = 0;
  }
  (void)CollectBins(root, 0, root, rootLen);  // refusals are counted in g_Builder
  ManifestBuilder& b = g_Builder;
  if (b.refused != 0) {
    PrintfStdout("[make-manifest] %d .bin file(s) refused: NO manifest written\n", b.refused);
    return 1;
  }
  for (uint64_t i = 1; i < b.count; ++i) {
    char* line = b.lines[i];
    uint64_t j = i;
    while (j > 0 && std::strcmp(b.lines[j - 1], line) > 0) {
      b.lines[j] = b.lines[j - 1];
      --j;
    }
    b.lines[j] = line;
  }
  uint64_t bodyLen = 0;
  for (uint64_t i = 0; i < b.count; ++i) bodyLen += std::strlen(b.lines[i]) + 1;
  char* body = NewText(bodyLen + 1);
  uint64_t at = 0;
  for (uint64_t i = 0; i < b.count; ++i) {
    const uint64_t n = std::strlen(b.lines[i]);
    std::memcpy(body + at, b.lines[i], n);
    at += n;
    body[at++] = '\n';
  }
  uint8_t sha[32];
  Sha256Digest(body, bodyLen, sha);
  char buildset[65], engine[17];
  HexOfBytes(sha, 32, buildset);
  HexOfU64(EngineHash(), engine);

  char path[kPathBytes];
  if (g_EngineSettings.manifestPath != nullptr) {
    (void)NormalizeFromWorkingFolder(path, g_EngineSettings.manifestPath);  // the open below tests it
  } else {
    // Fits: the root is normalised to at most kPathCapacity bytes, and the
    // folder name and the file name add fewer than 96.
    (void)platform_snprintf(path, sizeof path, "%s%s/%s", root, BinSubdir(nullptr), kManifestName);
  }
  const int64_t handle = FileOpen(path, "w");
  if (handle == -1) {
    PrintfStdout("[make-manifest] cannot write %s\n", path);
    return 1;
  }
  // Production mode believes no manifest that group or others can write,
  // whatever the umask made of a new one (or an old one was).
  if (platform_fchmod(static_cast<int>(handle), kManifestMode) != 0) {
    (void)FileClose(handle);
    PrintfStdout("[make-manifest] cannot write %s\n", path);
    return 1;
  }
  char header[160];
  const int headerLen = platform_snprintf(header, sizeof header, "# zav bin manifest v1\nengine %s\nbuildset %s\n",
                                          engine, buildset);
  bool ok = FileWrite(handle, header, static_cast<uint64_t>(headerLen)) == headerLen;
  if (bodyLen != 0) ok = FileWrite(handle, body, bodyLen) == static_cast<int64_t>(bodyLen) && ok;
  if (FileClose(handle) != 0) ok = false;
  if (!ok) {
    PrintfStdout("[make-manifest] cannot write %s\n", path);
    return 1;
  }
  PrintfStdout("[make-manifest] %s: engine %s buildset %s bins %d\n", path, engine, buildset,
               static_cast<int64_t>(b.count));
  return 0;
}

}  // extern "C"
