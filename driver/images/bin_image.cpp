// The compiled image file: the engine identity and its hash, the dependency
// digest over the script, its included files and the path items, the block
// of included files, the writers of the image file and the checks of its
// trailer. A file is its header, the image, the dependency block, a body
// record with the digest of everything else, and the trailer; nothing in a
// file whose digest does not match is believed, let alone run.
//
// Both writers put the file together under a new name beside the image
// (created exclusively, so no other file is touched) and rename it over the
// image path only once header, image, dependency block and trailer are
// written and the file is closed: a reader never sees half an image, and a
// failed write leaves no image behind. What a writer killed half way left
// under such a name is removed by the next write of the same image.
#include <cerrno>
#include <cstring>

#include "driver/compile/compile_driver.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

extern "C" volatile uint8_t NoSyncFlags[4096];

namespace {

constexpr char kTrailerMagic[8] = {'Z', 'A', 'V', 'D', 'E', 'P', 'S', '1'};
constexpr char kBodyMagic[8] = {'Z', 'A', 'V', 'B', 'O', 'D', 'Y', '1'};
constexpr uint64_t kMinImageFile = 64;  // a header and a trailer
constexpr uint64_t kFramePathBytes = 1024;  // a name looked at and dropped: in the frame up to this
constexpr int kTempTries = 64;
constexpr uint32_t kImageModeLimit = 0644;  // an image is never writable by group or others
constexpr uint32_t kFolderMode = 0755;      // nor is a folder made for images
constexpr uint32_t kNoOthersWrite = 022;
// A folder with the sticky bit (/tmp) lets no one else rename or remove a
// file they do not own, so its write bits alone make no file in it
// replaceable.
constexpr uint32_t kStickyFolder = 01000;

// The engine identity by the target of the code, in target-code order
// (Windows x86-64, Linux x86-64, ARM64): the version and build, and the
// architecture of every target but ARM64. An image is judged by the
// identity of the code it holds, so code for another machine never passes
// for this one's.
constexpr const char* kEngineIds[3] = {"v301-753eb823-x86_64-win", "v301-753eb823-x86_64", "v301-753eb823"};

// The slot of a target code in kEngineIds (an unknown code: Linux x86-64's).
uint64_t IdSlot(int64_t code) { return code >= 1 && code <= 3 ? static_cast<uint64_t>(code - 1) : 1; }

BinTrailer TrailerAt(const char* buffer, uint64_t n) {
  BinTrailer t;
  std::memcpy(&t, buffer + n - sizeof(BinTrailer), sizeof t);
  return t;
}

bool TrailerMagicOk(const BinTrailer& t) { return std::memcmp(t.magic, kTrailerMagic, 8) == 0; }

// Where the parts of a file of n bytes lie, read from its end: the trailer,
// the body record before it (when the writer put one there) and the
// dependency block before that. sound is false when the file has no
// trailer or its counts do not fit the file.
struct FileParts {
  bool sound = false;
  bool hasBody = false;
  BinTrailer trailer{};
  BinBodyRecord body{};
  uint64_t depsAt = 0;  // where the dependency block begins: the image's end
};

FileParts PartsOf(const char* buffer, uint64_t n) {
  FileParts f;
  if (buffer == nullptr || n < kMinImageFile) return f;
  f.trailer = TrailerAt(buffer, n);
  if (!TrailerMagicOk(f.trailer)) return f;
  uint64_t end = n - sizeof(BinTrailer);
  if (end - sizeof(BinFileHeader) >= sizeof(BinBodyRecord)) {
    std::memcpy(&f.body, buffer + end - sizeof(BinBodyRecord), sizeof f.body);
    f.hasBody = std::memcmp(f.body.magic, kBodyMagic, 8) == 0;
    if (f.hasBody) end -= sizeof(BinBodyRecord);
  }
  if (f.trailer.depBlockLen > end - sizeof(BinFileHeader)) return f;
  f.depsAt = end - f.trailer.depBlockLen;
  f.sound = true;
  return f;
}

// The digest of a whole file: every byte before the body record, then the
// trailer. A damaged byte anywhere but in the digest itself changes it.
uint64_t BodyDigest(const char* buffer, uint64_t bodyEnd, const BinTrailer& t) {
  return Fnv1a64(Fnv1a64(kFnvOffsetBasis, buffer, bodyEnd), &t, sizeof t);
}

// The path as the file layer opens it: a name that begins with "." is
// taken relative to the executable's folder. A new PgAllocSized text.
char* OpenPath(const char* path) {
  if (path[0] == '.') return CombinePath(ExeDirText(), path);
  const uint64_t n = std::strlen(path);
  auto* copy = static_cast<char*>(PgAllocSized(static_cast<int64_t>(n + 1)));
  std::memcpy(copy, path, n + 1);
  return copy;
}

// OpenPath into the caller's local buffer of localBytes when it fits there,
// else into a new PgAllocSized text; the caller frees what is not local.
char* OpenPathIn(const char* path, char* local, uint64_t localBytes) {
  if (path[0] == '.') return CombinePathInto(local, localBytes, ExeDirText(), path) == 1 ? local : OpenPath(path);
  const uint64_t n = std::strlen(path);
  if (n >= localBytes) return OpenPath(path);
  std::memcpy(local, path, n + 1);
  return local;
}

// The folders along target's own folder that are missing, made without
// group or other write.
void MakeImageFolders(const char* target) {
  uint64_t cut = 0;
  for (uint64_t i = 0; target[i] != 0; ++i) {
    if (target[i] == '/') cut = i;
  }
  if (cut == 0) return;
  auto* folder = static_cast<char*>(PgAllocSized(static_cast<int64_t>(cut + 1)));
  std::memcpy(folder, target, cut);
  folder[cut] = 0;
  for (uint64_t i = 1; i <= cut; ++i) {
    if (folder[i] != '/' && folder[i] != 0) continue;
    const char c = folder[i];
    folder[i] = 0;
    // A folder that cannot be made fails the open of the file in it.
    if (DirExists(folder) != 1) (void)platform_mkdir(folder, kFolderMode);
    folder[i] = c;
  }
  PgFreeSized(folder);
}

// Whether tail ends a temporary name of an image's writers: what follows
// "NAME.PID." is 16 hexadecimal digits and ".tmp".
int IsTempTail(const char* tail) {
  for (int i = 0; i < 16; ++i, ++tail) {
    if (::HexDigitValue(static_cast<uint8_t>(*tail)) < 0) return 0;
  }
  return std::strcmp(tail, ".tmp") == 0 ? 1 : 0;
}

// A new file beside target with the permission bits mode, created
// exclusively: its descriptor, or -1. *tempOut receives its name
// (PgAllocSized) when one was made. The temporaries that killed writers
// of target left are removed first (a live writer's stay).
int64_t CreateTempBeside(const char* target, int64_t noSync, uint32_t mode, char** tempOut) {
  *tempOut = nullptr;
  platform_remove_stale_temps(target, IsTempTail);
  const uint64_t n = std::strlen(target);
  const uint64_t room = n + 48;
  auto* temp = static_cast<char*>(PgAllocSized(static_cast<int64_t>(room)));
  bool madeDirs = false;
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    uint64_t nonce = 0;
    if (platform_getrandom(&nonce, sizeof nonce, 0) != static_cast<int64_t>(sizeof nonce))
      nonce = static_cast<uint64_t>(MonotonicMs()) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(attempt);
    char hex[17];
    HexOfU64(nonce, hex);
    // Fits: the suffix takes at most 32 of the 48 bytes of room.
    (void)platform_snprintf(temp, room, "%s.%d.%s.tmp", target, static_cast<int>(platform_getpid()), hex);
    const int fd = platform_open(temp, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC, mode);
    if (fd >= 0) {
      if (fd < 4096) NoSyncFlags[fd] = noSync != 0 ? 1 : 0;
      *tempOut = temp;
      return fd;
    }
    const int64_t err = LastErrno();
    if (err == ENOENT && !madeDirs) {
      MakeImageFolders(target);  // the next open tells whether it worked
      madeDirs = true;
      continue;
    }
    if (err != EEXIST) break;
  }
  PgFreeSized(temp);
  return -1;
}

// The pieces of an image are written without a data sync each: the file is
// synced once, whole, before it is renamed over the image path
// (SyncBeforeRename), which is what keeps the renamed image whole.
bool WriteAll(int64_t handle, const void* bytes, uint64_t n) {
  if (n == 0) return true;
  return FileWriteNoSync(handle, bytes, n) == static_cast<int64_t>(n);
}

// The one data sync of a written image, unless its descriptor is marked
// for none; reported as the file API reports a failed sync.
bool SyncBeforeRename(int64_t handle) {
  if (handle >= 0 && handle < 4096 && NoSyncFlags[handle] != 0) return true;
  if (platform_fdatasync(static_cast<int>(handle)) == 0) return true;
  PrintfStdout("WriteFile: fsync failed\n");
  return false;
}

// The trailer of the image being written.
BinTrailer CurrentTrailer() {
  const uint64_t h = DepsDigest(sourceDigest, DepBlock, DepBlockLen);
  BinTrailer t;
  t.depsDigest = PathItemsDigest(h);
  t.engineHash = EngineHash();
  t.depBlockLen = DepBlockLen;
  std::memcpy(t.magic, kTrailerMagic, 8);
  return t;
}

// The dependency block, the body record (whose digest covers what was
// written before it, given as its running digest) and the trailer; false
// when a write fell short.
bool WriteTrailerChecked(int64_t handle, uint64_t runningDigest, int64_t* lastResult) {
  const BinTrailer t = CurrentTrailer();
  BinBodyRecord body;
  body.digest = Fnv1a64(Fnv1a64(runningDigest, DepBlock, DepBlockLen), &t, sizeof t);
  std::memcpy(body.magic, kBodyMagic, 8);
  bool ok = true;
  if (DepBlockLen != 0) {
    *lastResult = FileWriteNoSync(handle, DepBlock, DepBlockLen);
    ok = *lastResult == static_cast<int64_t>(DepBlockLen);
  }
  *lastResult = FileWriteNoSync(handle, &body, sizeof body);
  ok = ok && *lastResult == static_cast<int64_t>(sizeof body);
  *lastResult = FileWriteNoSync(handle, &t, sizeof t);
  return ok && *lastResult == static_cast<int64_t>(sizeof t);
}

// Writes header, image and trailer into the temporary file, closes it and
// renames it over the image path. On any failure the temporary file goes
// away, and the image path keeps what it had.
bool FinishImage(int64_t handle, char* temp, const char* target, const BinFileHeader& header,
                 const void* image, uint64_t imageSize) {
  int64_t last = 0;
  const uint64_t running = Fnv1a64(Fnv1a64(kFnvOffsetBasis, &header, sizeof header), image, imageSize);
  bool ok = WriteAll(handle, &header, sizeof header) && WriteAll(handle, image, imageSize) &&
            WriteTrailerChecked(handle, running, &last);
  if (ok && !SyncBeforeRename(handle)) ok = false;
  if (FileClose(handle) != 0) ok = false;
  if (ok && platform_rename(temp, target) != 0) ok = false;
  if (!ok) {
    (void)UnlinkFile(temp);  // reported below; at worst a stray temporary file stays
    platform_fprintf(platform_stderr, "zav: the compiled image %s could not be written\n", target);
  }
  return ok;
}

}  // namespace

extern "C" {

uint64_t sourceDigest = kFnvOffsetBasis;
char* DepBlock = nullptr;
uint64_t DepBlockLen = 0;
int64_t imageCacheable = 0;

const char* EngineIdOf(int64_t code) { return kEngineIds[IdSlot(code)]; }

uint64_t EngineHashOf(int64_t code) {
  struct Hashes {
    uint64_t of[3];
  };
  static const Hashes hashes = [] {
    Hashes h{};
    for (uint64_t i = 0; i < 3; ++i) h.of[i] = Fnv1a64(kFnvOffsetBasis, kEngineIds[i], std::strlen(kEngineIds[i]));
    return h;
  }();
  return hashes.of[IdSlot(code)];
}

int64_t CodeTargetOfEngineHash(uint64_t hash) {
  for (int64_t code = 1; code <= 3; ++code) {
    if (EngineHashOf(code) == hash) return code;
  }
  return 0;
}

const char* EngineIdText() { return EngineIdOf(CodeTarget()); }

uint64_t EngineHash() { return EngineHashOf(CodeTarget()); }

uint64_t EngineStamp() {
  const FileTimePair& t = g_EngineSettings.exeWriteTime;
  return static_cast<uint64_t>(t.low) | static_cast<uint64_t>(t.high) << 32;
}

uint64_t Fnv1a64(uint64_t hash, const void* bytes, uint64_t count) {
  // Byte after byte as FNV-1a has it, eight bytes a step: the steps stay
  // in order (each one's product feeds the next), and the loop's own count
  // and test are paid once per eight bytes instead of once per byte, which
  // is most of the cost over an image of some megabytes.
  const auto* p = static_cast<const uint8_t*>(bytes);
  const uint8_t* const end = p + count;
#if defined(__x86_64__)
  // The same steps, 64 bytes a round and then sixteen: each byte is xor-ed
  // straight from memory into the hash's low byte (the only bits the xor
  // can touch), so a byte costs its xor and its multiply and no load of
  // its own, and the round's count and test are paid once per round.
#define ZAV_FNV_STEP(at) "xorb " at "(%[p]), %b[h]\n\timulq %[prime], %[h]\n\t"
#define ZAV_FNV_STEPS4(from) ZAV_FNV_STEP(from "+0") ZAV_FNV_STEP(from "+1") ZAV_FNV_STEP(from "+2") ZAV_FNV_STEP(from "+3")
#define ZAV_FNV_STEPS16(from) \
  ZAV_FNV_STEPS4(from "+0") ZAV_FNV_STEPS4(from "+4") ZAV_FNV_STEPS4(from "+8") ZAV_FNV_STEPS4(from "+12")
  for (; end - p >= 64; p += 64) {
    asm(ZAV_FNV_STEPS16("0") ZAV_FNV_STEPS16("16") ZAV_FNV_STEPS16("32") ZAV_FNV_STEPS16("48")
        : [h] "+r"(hash)
        : [p] "r"(p), [prime] "r"(kFnvPrime), "m"(*reinterpret_cast<const uint8_t(*)[64]>(p))
        : "cc");
  }
  for (; end - p >= 16; p += 16) {
    asm(ZAV_FNV_STEPS16("0")
        : [h] "+r"(hash)
        : [p] "r"(p), [prime] "r"(kFnvPrime), "m"(*reinterpret_cast<const uint8_t(*)[16]>(p))
        : "cc");
  }
#undef ZAV_FNV_STEPS16
#undef ZAV_FNV_STEPS4
#undef ZAV_FNV_STEP
#endif
  for (; end - p >= 8; p += 8) {
    hash = (hash ^ p[0]) * kFnvPrime;
    hash = (hash ^ p[1]) * kFnvPrime;
    hash = (hash ^ p[2]) * kFnvPrime;
    hash = (hash ^ p[3]) * kFnvPrime;
    hash = (hash ^ p[4]) * kFnvPrime;
    hash = (hash ^ p[5]) * kFnvPrime;
    hash = (hash ^ p[6]) * kFnvPrime;
    hash = (hash ^ p[7]) * kFnvPrime;
  }
  for (; p != end; ++p) hash = (hash ^ *p) * kFnvPrime;
  return hash;
}

namespace {

void AddToHash(void* context, const void* bytes, uint64_t n) {
  auto* h = static_cast<uint64_t*>(context);
  *h = Fnv1a64(*h, bytes, n);
}

}  // namespace

// The bytes ReadFileToBuf would give, its NUL behind a file's among them,
// are hashed as they are read: no buffer of the file's size is made.
uint64_t HashFileInto(uint64_t hash, const char* path) {
  uint64_t running = hash;
  if (path != nullptr && ReadFileInChunks(path, AddToHash, &running) == 1) return running;
  const uint8_t unreadable = 0xFF;
  return Fnv1a64(hash, &unreadable, 1);
}

bool HashOpenFileInto(uint64_t hash, int fd, uint64_t size, uint64_t* digest) {
  uint64_t running = hash;
  if (ReadOpenFileInChunks(fd, size, AddToHash, &running) != 1) return false;
  *digest = running;
  return true;
}

uint64_t DepsDigest(uint64_t hash, const char* block, uint64_t length) {
  uint64_t pos = 0;
  while (block != nullptr && pos < length) {
    const char* path = block + pos;
    const void* end = std::memchr(path, 0, length - pos);
    if (end == nullptr) break;  // a path without its zero byte ends the walk
    const uint64_t n = static_cast<uint64_t>(static_cast<const char*>(end) - path);
    hash = Fnv1a64(hash, path, n + 1);
    hash = HashFileInto(hash, path);
    pos += n + 1;
  }
  return hash;
}

uint64_t SourceModeDigest(uint64_t hash, const char* sourcePath) {
  static constexpr char kTemplateMark[] = "\0template";
  if (sourcePath != nullptr && IsTemplatePath(sourcePath) == 1)
    hash = Fnv1a64(hash, kTemplateMark, sizeof kTemplateMark - 1);
  return ProcessDefinesDigest(hash);
}

uint64_t PathItemsDigest(uint64_t hash) {
  const uint8_t zero = 0, equals = '=';
  for (const PathItem* item = g_PathItemList; item != nullptr; item = item->next) {
    if (item->name != nullptr) hash = Fnv1a64(hash, item->name, std::strlen(item->name));
    hash = Fnv1a64(hash, &zero, 1);
    if (item->value != nullptr) hash = Fnv1a64(hash, item->value, std::strlen(item->value));
    hash = Fnv1a64(hash, &equals, 1);
  }
  return hash;
}

void BuildDepsBlock(const SourceListEntry* fileList) {
  if (DepBlock != nullptr) (void)FreeS(DepBlock);  // a release: nothing to act on if it fails
  DepBlock = nullptr;
  DepBlockLen = 0;
  uint64_t total = 0;
  for (const SourceListEntry* e = fileList; e != nullptr; e = e->next) {
    if (e->keep == 0 && e->fileName != nullptr) total += std::strlen(e->fileName) + 1;
  }
  if (total == 0) return;
  DepBlock = static_cast<char*>(AllocSFill(static_cast<int64_t>(total), 0));
  uint64_t at = 0;
  for (const SourceListEntry* e = fileList; e != nullptr; e = e->next) {
    if (e->keep != 0 || e->fileName == nullptr) continue;
    const uint64_t n = std::strlen(e->fileName) + 1;
    std::memcpy(DepBlock + at, e->fileName, n);
    at += n;
  }
  DepBlockLen = total;
}

BinHeaderRecord* OpenBinCache(const char* imagePath, uint64_t sourceStamp, const char* scriptPath) {
  auto* record = static_cast<BinHeaderRecord*>(AllocSFill(sizeof(BinHeaderRecord), 0));
  record->header = BinFileHeader{kBinMagic, sizeof(BinFileHeader), EngineStamp(), sourceStamp};
  record->imagePath = OpenPath(imagePath);
  record->handle = CreateTempBeside(record->imagePath, 0, ImageModeFor(scriptPath), &record->tempPath);
  return record;
}

// An image holds the script's string constants: whoever may not read the
// script may not read its image either.
uint32_t ImageModeFor(const char* scriptPath) {
  if (scriptPath == nullptr) return kImageModeLimit;
  char* open = OpenPath(scriptPath);
  uint32_t mode = 0;
  uint32_t owner = 0;
  const bool known = platform_stat_owner(open, &mode, &owner) == 0;
  PgFreeSized(open);
  return known ? (mode & kImageModeLimit) : kImageModeLimit;
}

int64_t ImageTrust(const char* path, char* why, uint64_t whySize) {
  int64_t isFile = -1;
  return ImageTrustAndFile(path, why, whySize, &isFile);
}

int64_t ImageTrustAndFile(const char* path, char* why, uint64_t whySize, int64_t* isFile) {
  return ImageTrustAndFileIn(path, nullptr, why, whySize, isFile);
}

int64_t ImageTrustAndFileIn(const char* path, const FolderSeen* folderSeen, char* why, uint64_t whySize,
                            int64_t* isFile) {
  *isFile = -1;
  // The two names are only looked at: usual ones live in this frame.
  char fileLocal[kFramePathBytes];
  char folderLocal[kFramePathBytes];
  char* file = OpenPathIn(path, fileLocal, sizeof fileLocal);
  uint64_t cut = 0;
  bool hasFolder = false;
  for (uint64_t i = 0; file[i] != 0; ++i) {
    if (file[i] == '/') {
      cut = i;
      hasFolder = true;
    }
  }
  const uint64_t folderLen = hasFolder ? (cut == 0 ? 1 : cut) : 1;
  auto* folder = folderLen < sizeof folderLocal
                     ? folderLocal
                     : static_cast<char*>(PgAllocSized(static_cast<int64_t>(folderLen + 1)));
  if (hasFolder) {
    std::memcpy(folder, file, folderLen);
  } else {
    folder[0] = '.';
  }
  folder[folderLen] = 0;
  const uint32_t me = platform_geteuid();
  // Which of the two fails first, and how: the folder is looked at first,
  // since a folder others can write makes any file in it replaceable.
  int64_t result = 0;
  const char* what[2] = {folder, file};
  for (int k = 0; k < 2 && result == 0; ++k) {
    uint32_t mode = 0;
    uint32_t owner = 0;
    bool there;
    if (k == 0 && folderSeen != nullptr) {
      there = folderSeen->there;
      mode = folderSeen->mode;
      owner = folderSeen->owner;
    } else {
      there = platform_stat_owner(what[k], &mode, &owner) == 0;
    }
    if (k == 1) *isFile = there && !platform_s_isdir(mode) ? 1 : 0;
    if (!there) continue;  // nothing there to believe or refuse
    const int64_t code = k == 0 ? 2 : 1;
    const char* kind = k == 0 ? "its folder " : "it";
    const char* name = k == 0 ? folder : "";
    if (owner != me && owner != 0) {
      (void)platform_snprintf(why, whySize, "%s%s is owned by another user (uid %u)", kind, name, owner);
      result = code;
    } else if (k == 1 && !platform_s_isdir(mode) && !platform_s_isreg(mode)) {
      // A pipe, a device or a socket is no image anyone wrote: opening a
      // pipe with no writer would wait for ever, and a device never ends.
      (void)platform_snprintf(why, whySize, "it is not a plain file (mode %06o)", mode & 0177777);
      result = code;
    } else if ((mode & kNoOthersWrite) != 0 && !(k == 0 && (mode & kStickyFolder) != 0)) {
      (void)platform_snprintf(why, whySize, "%s%s is writable by group or others (mode %03o)", kind, name,
                              mode & 0777);
      result = code;
    }
  }
  if (folder != folderLocal) PgFreeSized(folder);
  if (file != fileLocal) PgFreeSized(file);
  return result;
}

int64_t WriteBinCache(BinHeaderRecord* record) {
  if (record == nullptr) return 0;
  if (record->handle < 0) {
    platform_fprintf(platform_stderr, "zav: the compiled image %s could not be written\n",
                     record->imagePath != nullptr ? record->imagePath : "");
  } else {
    // FinishImage reports its own failure and leaves the old image.
    (void)FinishImage(record->handle, record->tempPath, record->imagePath, record->header, record->image,
                      record->imageSize);
  }
  if (record->tempPath != nullptr) PgFreeSized(record->tempPath);
  if (record->imagePath != nullptr) PgFreeSized(record->imagePath);
  (void)FreeS(record);  // a release: nothing to act on if it fails
  return 0;
}

int64_t WriteBinFile(const char* path, const void* image, uint64_t imageSize) {
  if (imageCacheable == 0) return 0;
  uint64_t sourceStamp = 0;
  const int64_t source = FileOpen(path, "r");
  if (source != -1) {
    FileTimePair written = {0, 0};
    if (FileTimes(source, nullptr, nullptr, &written) == 1)
      sourceStamp = static_cast<uint64_t>(written.low) | static_cast<uint64_t>(written.high) << 32;
    (void)FileClose(source);  // a read-only handle: nothing is lost
  }
  char* binPath = BinPathFor(path);
  char* target = OpenPath(binPath);
  PgFreeSized(binPath);
  char* temp = nullptr;
  const int64_t handle = CreateTempBeside(target, 1, ImageModeFor(path), &temp);
  bool ok = false;
  if (handle < 0) {
    platform_fprintf(platform_stderr, "zav: the compiled image %s could not be written\n", target);
  } else {
    const BinFileHeader header{kBinMagic, sizeof(BinFileHeader), EngineStamp(), sourceStamp};
    ok = FinishImage(handle, temp, target, header, image, imageSize);
    PgFreeSized(temp);
  }
  PgFreeSized(target);
  return ok ? 1 : 0;
}

int64_t CheckBinTrailer(const char* buffer, uint64_t readLength, const char* sourcePath) {
  return CheckBinTrailerWith(buffer, readLength, sourcePath, nullptr);
}

int64_t CheckBinTrailerWith(const char* buffer, uint64_t readLength, const char* sourcePath,
                            const uint64_t* scriptDigest) {
  if (buffer == nullptr || readLength == 0) return -1;
  const FileParts f = PartsOf(buffer, readLength - 1);
  if (!f.sound) return -1;
  const BinTrailer& t = f.trailer;
  if (t.depBlockLen != 0 && buffer[f.depsAt + t.depBlockLen - 1] != 0) return 0;
  if (t.engineHash != EngineHash()) return 2;
  const uint64_t file = scriptDigest != nullptr ? *scriptDigest : HashFileInto(kFnvOffsetBasis, sourcePath);
  uint64_t h = SourceModeDigest(file, sourcePath);
  h = DepsDigest(h, buffer + f.depsAt, t.depBlockLen);
  return PathItemsDigest(h) == t.depsDigest ? 1 : 0;
}

int64_t CheckBinImage(const char* buffer, uint64_t readLength, char* why, uint64_t whySize) {
  const uint64_t n = buffer != nullptr && readLength > 0 ? readLength - 1 : 0;
  BinFileHeader header{};
  if (n >= sizeof header) std::memcpy(&header, buffer, sizeof header);
  if (n < sizeof header || header.magic != kBinMagic || header.headerSize != sizeof header) {
    (void)platform_snprintf(why, whySize, "it has no \"ZAV \" file header of %d bytes",
                            static_cast<int>(sizeof header));
    return 0;
  }
  // Before any count is believed, the whole file must be as it was written.
  const FileParts f = PartsOf(buffer, n);
  if (!f.sound || !f.hasBody) {
    (void)platform_snprintf(why, whySize, "it has no digest of its body (damaged, or written by an older engine)");
    return 0;
  }
  const uint64_t bodyEnd = n - sizeof(BinTrailer) - sizeof(BinBodyRecord);
  if (BodyDigest(buffer, bodyEnd, f.trailer) != f.body.digest) {
    (void)platform_snprintf(why, whySize, "its bytes do not match the digest written with it (damaged)");
    return 0;
  }
  const int64_t target = CodeTargetOfEngineHash(f.trailer.engineHash);
  if (target != 0 && target != HostCodeTarget()) {
    (void)platform_snprintf(why, whySize, "it was compiled for %s, which this machine does not run",
                            CodeTargetName(target));
    return 0;
  }
  const auto image = reinterpret_cast<uint64_t>(buffer + sizeof header);
  return CheckModuleImage(image, f.depsAt - sizeof header, why, whySize) ? 1 : 0;
}

bool ImageDependencyBlock(const char* buffer, uint64_t readLength, const char** block, uint64_t* length) {
  const uint64_t n = readLength > 0 ? readLength - 1 : 0;
  const FileParts f = buffer != nullptr ? PartsOf(buffer, n) : FileParts{};
  if (!f.sound || f.trailer.depBlockLen == 0) return false;
  *block = buffer + f.depsAt;
  *length = f.trailer.depBlockLen;
  return true;
}

const char* FindChangedDep(const char* buffer, uint64_t readLength, const char* sourcePath,
                           const char* imagePath) {
  const uint64_t t0 = FileMtime(imagePath);
  const uint64_t n = readLength > 0 ? readLength - 1 : 0;
  const FileParts f = buffer != nullptr ? PartsOf(buffer, n) : FileParts{};
  // A file gone or written after the image comes first; one written in the
  // image's own second (the clock counts seconds) only when no such file is
  // found, so that an include written with the image does not stand for
  // the nested include changed since.
  const char* sameSecond = nullptr;
  if (f.sound) {
    const uint64_t length = f.trailer.depBlockLen;
    const char* block = buffer + f.depsAt;
    uint64_t pos = 0;
    while (pos < length && block[pos] != 0) {
      const char* path = block + pos;
      const void* end = std::memchr(path, 0, length - pos);
      if (end == nullptr) break;
      const uint64_t m = FileMtime(path);
      if (m == 0 || m > t0) return path;
      if (m == t0 && sameSecond == nullptr) sameSecond = path;
      pos += static_cast<uint64_t>(static_cast<const char*>(end) - path) + 1;
    }
  }
  const uint64_t source = FileMtime(sourcePath);
  if (source > t0) return sourcePath;
  if (sameSecond != nullptr) return sameSecond;
  return source == t0 ? sourcePath : nullptr;
}

uint64_t FileMtime(const char* path) {
  int64_t seconds = 0;
  if (path == nullptr || platform_stat_mtime(path, &seconds) != 0) return 0;
  return static_cast<uint64_t>(seconds);
}

}  // extern "C"
