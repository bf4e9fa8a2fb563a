// The INI writers: a whole TIniText saved as a file, and the operations
// that read or rewrite one section, or one key of one section, directly in
// a file or in a text held in memory.
//
// The bytes written are fixed:
//   Save            "[name]\r\n" (later sections "\r\n[name]\r\n"), then
//                   "key = value\n" per key; nothing after the last line.
//   SaveToFile      "[name]\r\n", then "key = value\n" per key.
//   ReplaceInText   "[name]\r\n", then "key = value\r\n" per key.
//   UpdateKeyInFile "key = value \r\n" for the one key (the line end the
//                   file's own lines use, CR LF in a file without any).
//
// Save and the section-level operations replace the file through a new
// file beside it, renamed over the old one once every byte is written and
// synced; a path that is a symbolic link has its target replaced, and a
// device or a pipe is written through as it stands. Paths are opened as
// given. The file operations take no file lock.
#include <cerrno>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/files/ini_internal.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {
namespace {

using ini::TextBuilder;
using ini::TextOf;

constexpr uint32_t kCreateMode = 0666;  // the umask applies
constexpr int kTempTries = 8;           // names already taken before giving up
constexpr uint64_t kSyncTableSize = 4096;

constexpr int kMostLinks = 40;              // links followed before a path counts as a loop
constexpr uint64_t kLinkTextBytes = 4096;   // the longest link text followed
constexpr uint32_t kPrivateMode = 0600;     // a replacement's mode until the old one's is set
constexpr uint64_t kPermissionBits = 07777;
constexpr uint64_t kFileTypeBits = 0xF000;
constexpr uint64_t kLinkType = 0xA000;

// Sets whether writes through the descriptor end with a data sync.
void SetSync(int fd, bool sync) {
  if (fd >= 0 && static_cast<uint64_t>(fd) < kSyncTableSize) NoSyncFlags[fd] = sync ? 0 : 1;
}

bool WriteAll(int fd, const char* bytes, uint64_t n) {
  return n == 0 || FileWriteQuiet(fd, bytes, n) == static_cast<int64_t>(n);
}

// A copy (AllocS) of the bytes of path up to and with its last '/'; empty
// when it has none.
char* FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const uint64_t n = slash != nullptr ? static_cast<uint64_t>(slash - path) + 1 : 0;
  auto* folder = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(folder, path, n);
  folder[n] = 0;
  return folder;
}

// The name that path finally stands for: a symbolic link is followed (a
// relative link text from the link's own folder) until a name that is no
// link, or that does not exist yet. A copy (AllocS), or null for a link
// that cannot be read or a chain of links that does not end.
char* FinalTarget(const char* path) {
  const uint64_t n = std::strlen(path);
  auto* current = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(current, path, n + 1);
  char link[kLinkTextBytes];
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    PlatformStatTimes st{};
    if (platform_stat_times(current, &st) != 0 || (st.mode & kFileTypeBits) != kLinkType) return current;
    if (hop == kMostLinks) break;
    const int64_t got = platform_readlink(current, link, sizeof link);
    if (got <= 0 || static_cast<uint64_t>(got) >= sizeof link) break;
    link[got] = 0;
    char* folder = link[0] == '/' ? nullptr : FolderOf(current);
    const uint64_t head = folder != nullptr ? std::strlen(folder) : 0;
    auto* next = static_cast<char*>(AllocS(static_cast<int64_t>(head + static_cast<uint64_t>(got) + 1)));
    if (head != 0) std::memcpy(next, folder, head);
    std::memcpy(next + head, link, static_cast<uint64_t>(got) + 1);
    if (folder != nullptr) FreeS(folder);
    FreeS(current);
    current = next;
  }
  FreeS(current);
  return nullptr;
}

// Makes a finished rename durable: the folder that holds name is synced.
// A folder that cannot be opened or synced changes nothing: the new content
// is in place either way.
void SyncFolderOf(const char* name) {
  char* folder = FolderOf(name);
  const int fd = platform_open(folder[0] != 0 ? folder : ".", PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  FreeS(folder);
  if (fd < 0) return;
  (void)platform_fsync(fd);
  (void)platform_close(fd);
}

// Makes bytes the whole content of path. Through a symbolic link the file
// it points at is replaced, and the link stays. A new file beside that file,
// created exclusively under a name of its own, takes the bytes and the old
// file's permission bits (a file that was not there gets the creation mode
// under the umask), is synced to the device and renamed over it; then the
// folder is synced. On any failure the new file goes away and the old one
// keeps what it had. A device, a pipe or a socket is no file to replace (a
// rename would put a plain file in its place): the bytes are written
// through it as it stands.
bool ReplaceFile(const char* path, const char* bytes, uint64_t n) {
  char* target = FinalTarget(path);
  if (target == nullptr) return false;
  PlatformStatInfo old{};
  const bool existed = platform_stat(target, &old) == 0;
  const uint32_t oldMode = static_cast<uint32_t>(old.mode);
  if (existed && platform_s_isreg(oldMode) == 0 && platform_s_isdir(oldMode) == 0) {
    const int fd = platform_open(target, PLATFORM_O_WRONLY | PLATFORM_O_TRUNC | PLATFORM_O_CLOEXEC, 0);
    FreeS(target);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, bytes, n);
    return FileClose(fd) == 0 && ok;
  }
  const uint64_t room = std::strlen(target) + 48;
  auto* temp = static_cast<char*>(AllocS(static_cast<int64_t>(room)));
  int fd = -1;
  for (int attempt = 0; attempt < kTempTries && fd < 0; ++attempt) {
    uint64_t nonce = 0;
    if (platform_getrandom(&nonce, sizeof nonce, 0) != static_cast<int64_t>(sizeof nonce))
      nonce = static_cast<uint64_t>(MonotonicMs()) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(attempt);
    (void)platform_snprintf(temp, room, "%s.%d.%016llx.tmp", target, static_cast<int>(platform_getpid()),
                            static_cast<unsigned long long>(nonce));
    fd = platform_open(temp, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC,
                       existed ? kPrivateMode : kCreateMode);
    if (fd < 0 && LastErrno() != EEXIST) break;
  }
  if (fd < 0) {
    FreeS(temp);
    FreeS(target);
    return false;
  }
  SetSync(fd, false);  // one sync of the whole file below
  bool ok = WriteAll(fd, bytes, n);
  if (ok && existed && platform_fchmod(fd, static_cast<uint32_t>(old.mode & kPermissionBits)) != 0) ok = false;
  if (ok && platform_fsync(fd) != 0) ok = false;
  if (FileClose(fd) != 0) ok = false;
  if (ok && platform_rename(temp, target) != 0) ok = false;
  if (ok) SyncFolderOf(target);
  if (!ok) (void)UnlinkFile(temp);
  FreeS(temp);
  FreeS(target);
  return ok;
}

// The bytes of a text handed in with its length: a NUL that ends it inside
// the length is not part of them.
uint64_t TextBytes(const char* source, uint64_t length) {
  if (source == nullptr) return 0;
  if (length != 0 && source[length - 1] == 0) return length - 1;
  return length;
}

// Where this section's first span lies in the n bytes at source; false
// when the section has no name or the text holds no span of it.
bool SpanIn(const TIniSection& section, const char* source, uint64_t n, const char** start,
            const char** end) {
  if (source == nullptr || section.name == 0) return false;
  if (section.FindSectionSpan(source, TextOf(section.name), start, end) != 1) return false;
  if (*start > source + n) return false;
  if (*end > source + n) *end = source + n;
  return true;
}

// Key names match whole and without regard to letter case, as the key
// lookup compares them.
bool NameMatches(const char* name, const char* nameEnd, const char* key) {
  const uint64_t n = static_cast<uint64_t>(nameEnd - name);
  if (std::strlen(key) != n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (FoldCaseByte(static_cast<uint8_t>(name[i])) != FoldCaseByte(static_cast<uint8_t>(key[i])))
      return false;
  return true;
}

// The first line end (CR LF, LF or CR) in [p, end), or null.
const char* FirstLineEnd(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == '\n') return "\n";
    if (*p == '\r') return p + 1 < end && p[1] == '\n' ? "\r\n" : "\r";
  }
  return nullptr;
}

// Past one line end (CR LF, LF or CR) at p; p itself when none is there.
const char* PastLineEnd(const char* p) {
  if (*p == '\r') ++p;
  else if (*p == '\n') return p + 1;
  else return p;
  if (*p == '\n') ++p;
  return p;
}

// The file read whole: the text, its byte count, and the release.
struct FileText {
  char* text = nullptr;
  uint64_t bytes = 0;
  explicit FileText(const char* path) {
    int64_t length = 0;
    text = TIniSection::ReadWholeFile(path, &length);
    if (text != nullptr) bytes = static_cast<uint64_t>(length - 1);
  }
  ~FileText() {
    if (text != nullptr) FreeS(text);
  }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  const char* End() const { return text + bytes; }
};

}  // namespace

int64_t TIniText::Save(const char* path, int64_t ownNames) {
  if (sections == nullptr || path == nullptr) return 0;
  TextBuilder out;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    if (i != 0) out.Append("\r\n");
    const uint64_t header = ownNames != 0 ? sections[i]->name : loadName;
    out.AppendSection(*sections[i], TextOf(header), "\n");
  }
  return ReplaceFile(path, out.Data(), out.Length()) ? 1 : 0;
}

// Replaced as Save replaces a file, so a kill at any moment leaves either
// the old content or the new, never a mix; the file keeps its permission
// bits, and a link keeps pointing at it.
int64_t TIniSection::WriteWholeFile(const char* path, const void* bytes, uint64_t length) {
  if (path == nullptr) return 0;
  return ReplaceFile(path, static_cast<const char*>(bytes), length) ? 1 : 0;
}

// The span excludes the line ends after it; when one follows, it ends the
// section's last line in place of the section's own, so the file stays the
// same under repeated saves.
int64_t TIniSection::SaveToFile(const char* path) {
  TextBuilder out;
  {
    FileText file(path);
    const char* start = nullptr;
    const char* end = nullptr;
    if (file.text != nullptr && SpanIn(*this, file.text, file.bytes, &start, &end)) {
      TextBuilder section;
      section.AppendSection(*this, TextOf(name), "\n");
      uint64_t keep = section.Length();
      if (end < file.End() && ini::IsLineEnd(*end)) {
        if (keep != 0 && section.Data()[keep - 1] == '\n') --keep;
        if (keep != 0 && section.Data()[keep - 1] == '\r') --keep;
      }
      out.Append(file.text, static_cast<uint64_t>(start - file.text));
      out.Append(section.Data(), keep);
      out.Append(end, static_cast<uint64_t>(file.End() - end));
      return WriteWholeFile(path, out.Data(), out.Length());
    }
  }
  // Appended: a file that could be read (or is not there) is replaced by
  // its text and the section; one that cannot be read is appended to.
  {
    FileText file(path);
    PlatformStatInfo info{};
    if (file.text != nullptr || (platform_stat(path, &info) != 0 && LastErrno() == ENOENT)) {
      if (file.text != nullptr) out.Append(file.text, file.bytes);
      out.AppendSection(*this, TextOf(name), "\n");
      (void)WriteWholeFile(path, out.Data(), out.Length());
      return 0;
    }
  }
  out.AppendSection(*this, TextOf(name), "\n");
  const int fd = platform_open(path, PLATFORM_O_WRONLY | PLATFORM_O_APPEND | PLATFORM_O_CREAT | PLATFORM_O_CLOEXEC,
                               kCreateMode);
  if (fd < 0) return 0;
  SetSync(fd, false);
  (void)WriteAll(fd, out.Data(), out.Length());
  (void)FileClose(fd);
  return 0;
}

int64_t TIniSection::RemoveFromFile(const char* path) {
  FileText file(path);
  const char* start = nullptr;
  const char* end = nullptr;
  if (file.text == nullptr || !SpanIn(*this, file.text, file.bytes, &start, &end)) return 0;
  TextBuilder out;
  out.Append(file.text, static_cast<uint64_t>(start - file.text));
  out.Append(end, static_cast<uint64_t>(file.End() - end));
  return WriteWholeFile(path, out.Data(), out.Length());
}

char* TIniSection::ReplaceInText(char* source, uint64_t length) {
  const uint64_t n = TextBytes(source, length);
  TextBuilder out;
  const char* start = nullptr;
  const char* end = nullptr;
  if (SpanIn(*this, source, n, &start, &end)) {
    out.Append(source, static_cast<uint64_t>(start - source));
    out.AppendSection(*this, TextOf(name), "\r\n");
    out.Append(end, static_cast<uint64_t>(source + n - end));
  } else {
    if (n != 0) out.Append(source, n);
    out.AppendSection(*this, TextOf(name), "\r\n");
  }
  if (source != nullptr) FreeS(source);
  return out.Take();
}

char* TIniSection::RemoveFromText(char* source, uint64_t length) {
  const uint64_t n = TextBytes(source, length);
  const char* start = nullptr;
  const char* end = nullptr;
  if (!SpanIn(*this, source, n, &start, &end)) return nullptr;
  TextBuilder out;
  out.Append(source, static_cast<uint64_t>(start - source));
  out.Append(end, static_cast<uint64_t>(source + n - end));
  FreeS(source);
  return out.Take();
}

int64_t TIniSection::FindKeyInSpan(const char* spanStart, const char* spanEnd, const char* keyName,
                                   const char** lineStart, const char** valueStart,
                                   const char** valueEnd) const {
  if (spanStart == nullptr || keyName == nullptr) return 0;
  bool found = false;
  ini::WalkKeyLines(text, spanStart, spanEnd, [&](const ini::KeyLine& k) {
    if (!NameMatches(k.line, k.nameEnd, keyName)) return false;
    *lineStart = k.line;
    *valueStart = k.value;
    *valueEnd = k.valueEnd;
    found = true;
    return true;
  });
  return found ? 1 : 0;
}

char* TIniSection::ReadKeyFromFile(const char* path, const char* keyName) {
  FileText file(path);
  const char* start = nullptr;
  const char* end = nullptr;
  if (file.text == nullptr || !SpanIn(*this, file.text, file.bytes, &start, &end)) return nullptr;
  const char* line = nullptr;
  const char* value = nullptr;
  const char* valueEnd = nullptr;
  if (FindKeyInSpan(start, end, keyName, &line, &value, &valueEnd) != 1) return nullptr;
  const uint64_t n = static_cast<uint64_t>(valueEnd - value);
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(copy, value, n);
  copy[n] = 0;
  return copy;
}

// Read in the integer mode of IniGetValueInt whatever an earlier float
// read left in the section's text support, and like it an integer that
// does not fit is no number.
int64_t TIniSection::ReadKeyIntFromFile(const char* path, const char* keyName, int64_t fallback) {
  char* value = ReadKeyFromFile(path, keyName);
  if (value == nullptr) return fallback;
  text.NumMode = 0;
  const char* cursor = value;
  int64_t result = 0;
  if (text.StrToNumber(&cursor, "\\0 ", &result, nullptr) != 0) result = 0;
  // One that does not fit 64 bits reads as a value that is not a number.
  if (result != 0 && text.IntegerFit(value, "\\0 ", nullptr) != 0) result = 0;
  FreeS(value);
  return result;
}

// The old line is cut from the byte after the line end (or the header's
// ']') before it through its own line end, within the span; the new line
// goes at the end of the section, on a line of its own. A file that cannot
// be read or lacks the section is left alone.
int64_t TIniSection::UpdateKeyInFile(const char* path, const char* keyName, const char* newName,
                                     const char* newValue) {
  if (keyName == nullptr) return 0;
  FileText file(path);
  const char* start = nullptr;
  const char* end = nullptr;
  if (file.text == nullptr || !SpanIn(*this, file.text, file.bytes, &start, &end)) return 0;
  const char* line = nullptr;
  const char* value = nullptr;
  const char* valueEnd = nullptr;
  const bool found = FindKeyInSpan(start, end, keyName, &line, &value, &valueEnd) == 1;

  TextBuilder out;
  out.Append(file.text, static_cast<uint64_t>(start - file.text));
  if (found) {
    const char* cutStart = line;
    while (cutStart > start && cutStart[-1] == ' ') --cutStart;
    const char* cutEnd = valueEnd;
    text.FindSetChar(&cutEnd, "\\D\\A\\0");
    // A key on the header line keeps the line end after it; any other line
    // goes with its line end.
    if (cutStart > start && ini::IsLineEnd(cutStart[-1])) cutEnd = PastLineEnd(cutEnd);
    if (cutEnd > end) cutEnd = end;
    out.Append(start, static_cast<uint64_t>(cutStart - start));
    out.Append(cutEnd, static_cast<uint64_t>(end - cutEnd));
  } else {
    out.Append(start, static_cast<uint64_t>(end - start));
  }
  // The key line ends as the file's own lines do: the first line end from
  // the section on, else before it, else CR LF.
  const char* lineEnd = FirstLineEnd(start, file.End());
  if (lineEnd == nullptr) lineEnd = FirstLineEnd(file.text, start);
  if (lineEnd == nullptr) lineEnd = "\r\n";
  if (out.Length() == 0 || !ini::IsLineEnd(out.Data()[out.Length() - 1])) out.Append(lineEnd);
  out.Append(newName != nullptr ? newName : keyName);
  out.Append(" = ");
  if (newValue != nullptr) {
    out.Append(newValue);
  } else if (found) {
    out.Append(value, static_cast<uint64_t>(valueEnd - value));
  }
  out.Append(" ");
  out.Append(lineEnd);
  // The key line ends the section in place of the line end that closed it,
  // so repeated updates add no empty lines.
  const char* rest = end < file.End() ? PastLineEnd(end) : end;
  out.Append(rest, static_cast<uint64_t>(file.End() - rest));
  return WriteWholeFile(path, out.Data(), out.Length());
}

int64_t TIniSection::WriteKeyToFile(const char* path, const char* keyName, const char* value) {
  return UpdateKeyInFile(path, keyName, nullptr, value);
}

int64_t TIniSection::WriteKeyHexToFile(const char* path, const char* keyName, uint64_t value) {
  char hex[32];
  ini::HexForm(value, hex);
  return WriteKeyToFile(path, keyName, hex);
}

int64_t TIniSection::RenameKeyInFile(const char* path, const char* keyName, const char* newName) {
  return UpdateKeyInFile(path, keyName, newName, nullptr);
}

}  // namespace zav
