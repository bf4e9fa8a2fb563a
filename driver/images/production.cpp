// Production mode: the gate every image passes before it runs (header,
// trailer, then the app manifest's listing with the same MD5), the loading
// of the manifest once per process, the lookup of one image in it, and the
// refusal reporter with exit code 78 for a refusal that stops the process.
#include <cstring>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kPathBytes = 4096;
// A trust refusal's reason: its words, and a why of up to 255 bytes.
constexpr uint64_t kUntrustedReasonBytes = 384;

// Unread moves to Loaded or Failed on the first CheckManifest call and stays there until
// ManifestCacheReset, so the file is read at most once and a failure is remembered too.
enum class CacheState { Unread, Loaded, Failed };

struct ManifestEntry {
  char* path;
  // Raw bytes, not text, so the case of the hex digits in the manifest does not matter when
  // digests are compared.
  uint8_t md5[16];
};

struct ManifestCache {
  CacheState state = CacheState::Unread;
  ManifestEntry* entries = nullptr;
  uint64_t count = 0;
  char* buildset = nullptr;
};

ManifestCache g_Manifest;

// The extra zero-filled byte terminates the copy. Entries need copies because CheckManifest
// releases the text they were cut from.
char* CopyOf(const char* text, uint64_t n) {
  auto* out = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  std::memcpy(out, text, n);
  return out;
}

// Whether the 16 digits equal this engine's, digit by digit by value.
bool EngineDigitsMatch(const char* field) {
  // Comparing values lets upper case digits match the lower case ones of HexOfU64. A character
  // that is no hex digit gives -1 and so cannot match. The caller has to make sure that field
  // holds 16 characters.
  char mine[17];
  HexOfU64(EngineHash(), mine);
  for (int i = 0; i < 16; ++i) {
    if (::HexDigitValue(static_cast<uint8_t>(field[i])) != ::HexDigitValue(static_cast<uint8_t>(mine[i])))
      return false;
  }
  return true;
}

bool AllHex(const char* text, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (::HexDigitValue(static_cast<uint8_t>(text[i])) < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void ManifestCacheReset() { g_Manifest = ManifestCache{}; }

// Returns 0 when it returns at all, so that callers can hand the result straight on as their own
// refusal. With fatal set the process ends here, which is why standard output is flushed first.
int64_t ProductionRefuse(const char* name, const char* reason, int64_t fatal) {
  PrintfStdout("[PRODUCTION] REFUSE %s: %s\n", name, reason);
  platform_fprintf(platform_stderr, "[PRODUCTION] REFUSE %s: %s\n", name, reason);
  (void)platform_fflush(platform_stdout);  // the refusal also went to the error stream
  if (fatal != 0) {
    platform_fprintf(platform_stderr, "[PRODUCTION] refusing to start (exit %d)\n", 78);
    platform_exit(78);
  }
  return 0;
}

int64_t ProductionRefuseUntrusted(const char* name, const char* what, const char* why, int64_t fatal) {
  char reason[kUntrustedReasonBytes];
  (void)platform_snprintf(reason, sizeof reason, "%s is not trusted: %s", what, why);
  return ProductionRefuse(name, reason, fatal);
}

int64_t CheckManifest(const char* imagePath, int64_t fatal) {
  if (g_Manifest.state == CacheState::Loaded) return 1;
  if (g_Manifest.state == CacheState::Failed) return 0;
  // Set before any work, so that every early return below leaves the cache Failed; only the end of
  // a complete load changes it to Loaded.
  g_Manifest.state = CacheState::Failed;

  char path[kPathBytes];
  if (g_EngineSettings.manifestPath != nullptr) {
    (void)NormalizeManifestPath(path, g_EngineSettings.manifestPath);  // the read below tests it
  } else {
    char image[kPathBytes];
    // Without a configured path the manifest is looked for beside the image: /srv/app/bin/x.bin is
    // cut after its last slash and gives /srv/app/bin/MANIFEST.zav-bins.
    const uint64_t n = NormalizeManifestPath(image, imagePath);
    uint64_t cut = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (image[i] == '/') cut = i + 1;
    }
    image[cut] = 0;
    // Fits: the folder is normalised to fewer than 4000 bytes.
    (void)platform_snprintf(path, sizeof path, "%sMANIFEST.zav-bins", image);
  }
  if (FileExists(path) == 1) {
    // A manifest that another local user could have written vouches for
    // nothing.
    char why[256];
    if (ImageTrust(path, why, sizeof why) != 0) return ProductionRefuseUntrusted(path, "the bin manifest", why, fatal);
  }
  int64_t length = 0;
  char* text = FileExists(path) == 1 ? ReadFileToBuf(path, &length) : nullptr;
  if (text == nullptr) return ProductionRefuse(path, "the bin manifest is missing or unreadable", fatal);

  // The app root: the manifest's folder, less a final bin folder.
  char root[kPathBytes];
  uint64_t rootLen = NormalizePath(root, path, 4000);
  uint64_t cut = 0;
  for (uint64_t i = 0; i < rootLen; ++i) {
    if (root[i] == '/') cut = i + 1;
  }
  rootLen = cut;
  root[rootLen] = 0;
  int64_t subLen = 0;
  const char* sub = BinSubdir(&subLen);
  const uint64_t s = static_cast<uint64_t>(subLen);
  // If BinSubdir gives "bin", the folder /srv/app/bin/ has rootLen 13 and s 3: the compare starts
  // at index 9, matches, and rootLen drops by 4 to 9, leaving /srv/app/ with its slash.
  if (rootLen >= s + 2 && std::memcmp(root + rootLen - 1 - s, sub, s) == 0) {
    rootLen -= s + 1;
    root[rootLen] = 0;
  }

  // An upper bound for the entries, since a line adds at most one. Three lines that each end in a
  // line feed count as 4, and room for 5 is allocated.
  uint64_t lines = 1;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\n') ++lines;
  }
  auto* entries = static_cast<ManifestEntry*>(AllocSFill(static_cast<int64_t>((lines + 1) * sizeof(ManifestEntry)), 0));
  uint64_t count = 0;
  bool engineMatches = false;
  char mine[17];
  HexOfU64(EngineHash(), mine);

  for (char* line = text; line != nullptr;) {
    char* end = std::strchr(line, '\n');
    char* next = nullptr;
    if (end != nullptr) {
      *end = 0;
      next = end + 1;
    } else {
      end = line + std::strlen(line);
    }
    // NextToken splits only at spaces and tabs, so a carriage return left in place would make a
    // digest at the line's end 33 characters long and have it rejected.
    if (end > line && end[-1] == '\r') end[-1] = 0;
    char* cursor = line;
    // Advanced before the line is examined, because the continue statements below would otherwise
    // loop on the same line.
    line = next;
    char* keyword = NextToken(&cursor);
    if (keyword == nullptr || keyword[0] == '#') continue;
    if (std::strcmp(keyword, "engine") == 0) {
      char* value = NextToken(&cursor);
      if (value != nullptr && std::strlen(value) == 16) engineMatches = EngineDigitsMatch(value);
      if (!engineMatches)
        PrintfStdout("[PRODUCTION] manifest engine %s, this engine %s\n", value != nullptr ? value : "(none)", mine);
    } else if (std::strcmp(keyword, "buildset") == 0) {
      char* value = NextToken(&cursor);
      if (value != nullptr) g_Manifest.buildset = CopyOf(value, std::strlen(value));
    } else if (std::strcmp(keyword, "bin") == 0) {
      char* binPath = NextToken(&cursor);
      char* md5 = binPath != nullptr ? NextToken(&cursor) : nullptr;
      // The length is tested first because AllHex and BytesOfHex read 32 characters without
      // looking for the end. The digest that the writer puts after the MD5 is not read here.
      if (md5 == nullptr || std::strlen(md5) != 32 || !AllHex(md5, 32)) {
        PrintfStdout("[PRODUCTION] manifest: malformed bin line ignored\n");
        continue;
      }
      ManifestEntry& e = entries[count];
      (void)BytesOfHex(md5, e.md5, 16);  // the digits were checked above
      char joined[kPathBytes];
      uint64_t n = 0;
      if (binPath[0] == '/' || binPath[0] == '\\') {
        n = std::strlen(binPath);
        e.path = CopyOf(binPath, n);
      } else {
        // Undoes the writer's removal of the root: bin/x.bin under /srv/app/ becomes
        // /srv/app/bin/x.bin, the normalised form that CheckManifestEntry looks up.
        char* both = Concat3(root, binPath, "");
        n = NormalizePath(joined, both, 4000);
        platform_free(both);
        e.path = CopyOf(joined, n);
      }
      ++count;
    }
  }
  (void)PgMemoryFree(text);  // a release: nothing to act on if it fails
  // Tested after the loop because the engine line may stand anywhere; a manifest without one
  // leaves the flag false and is refused. The entries are published only past this point.
  if (!engineMatches) {
    return ProductionRefuse(path, "the bin manifest belongs to another engine (or has no engine line)", fatal);
  }
  g_Manifest.entries = entries;
  g_Manifest.count = count;
  PrintfStdout("[PRODUCTION] manifest %s: engine %s buildset %s bins %d OK\n", path, mine,
               g_Manifest.buildset != nullptr ? g_Manifest.buildset : "", static_cast<int64_t>(count));
  g_Manifest.state = CacheState::Loaded;
  return 1;
}

// Needs a loaded manifest. The first entry with the same path decides, so a later duplicate is not
// consulted. reason is set only when the result is 0.
int64_t CheckManifestEntry(const char* imagePath, const char* image, int64_t length, const char** reason) {
  char path[kPathBytes];
  const uint64_t n = NormalizePath(path, imagePath, 4000);
  for (uint64_t i = 0; i < g_Manifest.count; ++i) {
    const ManifestEntry& e = g_Manifest.entries[i];
    if (std::strlen(e.path) != n || std::memcmp(e.path, path, n) != 0) continue;
    // length counts one byte more than the image, as in AddManifestEntry, so both digests cover
    // the same bytes.
    uint8_t md5[16];
    (void)Md5Digest(image, static_cast<uint64_t>(length - 1), md5);  // its result is md5 itself
    if (std::memcmp(md5, e.md5, 16) == 0) return 1;
    *reason = "the .bin's md5 differs from the manifest";
    return 0;
  }
  *reason = "the .bin is not listed in the manifest";
  return 0;
}

int64_t ProductionFindBin(const char* name, const char* imagePath, const char* image, int64_t length,
                          int64_t fatal) {
  if (g_EngineSettings.binMode != kBinModeProduction) return 1;
  const char* reason = nullptr;
  uint64_t headerSize = 0;
  // The length test keeps both reads inside the buffer; a shorter or null image leaves the zeros
  // and is refused below.
  if (image != nullptr && length - 1 >= 32) std::memcpy(&headerSize, image + 8, 8);
  uint64_t magic = 0;
  if (image != nullptr && length - 1 >= 32) std::memcpy(&magic, image, 8);
  if (image == nullptr || length - 1 < 32 || magic != kBinMagic || headerSize != 32) {
    reason = "unreadable .bin or bad header";
  } else {
    const int64_t r = CheckImageTrailer(image, static_cast<uint64_t>(length));
    if (r == -1) reason = "old-format .bin without the dependency trailer / engine id";
    if (r == 0) reason = ".bin built by a different engine";
  }
  if (reason == nullptr) {
    // CheckManifest has already reported its own failure, so this returns without a second
    // message. The cheaper header and trailer checks come first, and an image failing them never
    // causes the manifest to be read.
    if (CheckManifest(imagePath, fatal) == 0) return 0;
    if (CheckManifestEntry(imagePath, image, length, &reason) == 1) return 1;
  }
  return ProductionRefuse(name, reason, fatal);
}

}  // extern "C"
