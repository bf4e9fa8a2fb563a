// The script class V_File: renaming, copying and deleting single files,
// the path word "$CUR_SCR_DIR" (the folder of the script file whose code
// calls the method), the extension test of a name, the mirror of one file
// of a walked tree into another tree, and folder walks that call the
// methods OnFolderEnter, OnFolderExit and OnFile of a bound script object.
//
// Initiate binds the object itself, InitiateWith another object; the walk
// finds the three methods by name in the bound object's class and its
// bases and calls them on the calling thread as protected calls. While a
// walk reports a file, GetCurFileInfo, IsDirectory, GetFileTime and
// GetFileUnixTimeStamp describe that entry; outside such a walk they answer
// 0 and leave their outputs as they were.
//
// Result codes are the class's own, listed with each method below. Paths
// are built in work buffers of kWorkBytes; a path that does not fit is
// refused with the method's failure code.
#include "builtins/files/file_builtins.h"
#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kWorkBytes = 4000;
constexpr uint64_t kNoMethod = ~uint64_t{0};
constexpr char kScriptDirWord[] = "$CUR_SCR_DIR";
constexpr uint64_t kScriptDirWordBytes = sizeof kScriptDirWord - 1;  // 12

// The private record.
struct TFileEngine {
  uint64_t onFolderEnterFunc;  // FuncDescriptor addresses; 0 or all ones: none
  uint64_t onFolderExitFunc;
  uint64_t onFileFunc;
  uint64_t boundObject;        // the body of the object whose methods a walk calls
  uint64_t boundFileIndex;     // the module that was running when it was bound
  uint64_t walkPathLen;        // bytes of the path of the most recent walk
  const DirEntry* curEntry;    // the entry a walk in progress reported last; null outside
};

bool Valid(uint64_t method) { return method != 0 && method != kNoMethod; }

TFileEngine* EngineOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<TFileEngine*>(object[2]) : nullptr;
}

const StringSlot* ArgText(uint64_t* args, int i) { return reinterpret_cast<const StringSlot*>(args[4 + i]); }
int64_t* ArgInt(uint64_t* args, int i) { return reinterpret_cast<int64_t*>(args[4 + i]); }
// A number argument's word and a number handed back through one, where the
// call left it: a constant's word may sit at any byte of the argument area.
int64_t IntAt(const int64_t* at) { return static_cast<int64_t>(LoadWordAt(at)); }
void PutAt(int64_t* at, int64_t value) { StoreWordAt(at, static_cast<uint64_t>(value)); }

// The text of a string argument, or null when it is empty.
const char* TextOf(const StringSlot* s) {
  if (s == nullptr || SlotLength(s) == 0 || StrNoBuffer(SlotBuffer(s))) return nullptr;
  return reinterpret_cast<const char*>(SlotBuffer(s));
}

int64_t Answer(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

bool EndsWithSeparator(const char* text, uint64_t n) { return n != 0 && (text[n - 1] == '/' || text[n - 1] == '\\'); }

// A work buffer of kWorkBytes holding a text that is built step by step;
// a step that would not fit marks it overflowed and writes nothing.
struct WorkText {
  char* bytes = static_cast<char*>(PgAllocSized(kWorkBytes));
  uint64_t length = 0;
  bool overflow = false;

  WorkText() {
    if (bytes == nullptr) overflow = true;
    else bytes[0] = 0;
  }
  ~WorkText() {
    if (bytes != nullptr) PgFreeSized(bytes);
  }
  WorkText(const WorkText&) = delete;
  WorkText& operator=(const WorkText&) = delete;

  void Append(const char* text, uint64_t n) {
    if (overflow || length + n + 1 > kWorkBytes) {
      overflow = true;
      return;
    }
    CopyBytes(bytes + length, text, n);
    length += n;
    bytes[length] = 0;
  }
  void Append(const char* text) { Append(text, g_StrUtil.StrLen(text)); }
  void AppendSeparator() {
    if (!EndsWithSeparator(bytes, length)) Append("/", 1);
  }
  void Cut(uint64_t n) {
    if (!overflow && n <= length) {
      length = n;
      bytes[n] = 0;
    }
  }
};

// ---- Copies -------------------------------------------------------------------

enum class CopyOutcome { kCopied, kNoSource, kNoTarget };

// Reads the whole source and makes the target hold exactly its bytes; the
// bytes written through *written. A short write counts as a target that
// could not be written.
CopyOutcome CopyWhole(const char* source, const char* target, int64_t* written) {
  *written = 0;
  int64_t size = 0;
  char* data = ReadFileToBuf(source, &size);
  if (data == nullptr) return CopyOutcome::kNoSource;
  const int64_t handle = FileOpen(target, "w");
  if (handle == 0 || handle == -1) {
    (void)PgMemoryFree(data);
    return CopyOutcome::kNoTarget;
  }
  const uint64_t n = size > 0 ? static_cast<uint64_t>(size - 1) : 0;
  *written = n != 0 ? FileWrite(handle, data, n) : 0;
  const bool closed = FileClose(handle) == 0;
  (void)PgMemoryFree(data);
  return *written == static_cast<int64_t>(n) && closed ? CopyOutcome::kCopied : CopyOutcome::kNoTarget;
}

// ---- The script folder ------------------------------------------------------------

// The folder of the script file whose code is running on the thread, as a
// pointer into the module's name and its length (no trailing separator).
const char* ScriptFolder(uint64_t* length) {
  *length = 0;
  TScriptExec* exec = GetCurExec();
  const uint64_t fi = ExecThreadGlobals()->CurModuleFI;
  if (exec == nullptr || fi >= exec->ModuleCount || exec->ModuleTable[fi].name == nullptr) return "";
  const char* name = exec->ModuleTable[fi].name;
  const uint64_t n = g_StrUtil.StrLen(name);
  for (uint64_t i = n; i > 0; --i) {
    if (name[i - 1] == '/' || name[i - 1] == '\\') {
      *length = i - 1;
      return name;
    }
  }
  return name;
}

// 1 when the path begins with the word, followed by a separator or the
// end (letter case counts), with *rest on what follows the word.
bool HasScriptDirWord(const char* path, const char** rest) {
  const char* p = path;
  if (g_StrUtil.MatchWord(&p, kScriptDirWord, "\\\\/\\0") != 1) return false;
  *rest = path + kScriptDirWordBytes;
  return true;
}

// ---- Walks --------------------------------------------------------------------

// A temporary string value for a script method: its own copy of the text.
struct TempString {
  StringSlot slot{0, 0};
  explicit TempString(const char* text) {
    const uint64_t n = g_StrUtil.StrLen(text);
    slot.length = n;
    char* chunk = AllocCh(&slot.buffer, static_cast<int64_t>(n + 1));
    if (chunk == nullptr) {
      slot = StringSlot{0, 0};
      return;
    }
    CopyBytes(chunk, text, n);
    chunk[n] = 0;
  }
  ~TempString() {
    if (!StrNoBuffer(slot.buffer)) (void)FreeCh(&slot.buffer);
  }
  TempString(const TempString&) = delete;
  TempString& operator=(const TempString&) = delete;
};

// The protected call of a bound method; true when it gave an answer.
bool CallBound(const TFileEngine* e, uint64_t method, const uint64_t* args, uint64_t count, int64_t kind,
               uint64_t* answer) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return false;
  return ExecProtectedCall(exec, reinterpret_cast<const FuncDescriptor*>(method), args, count, answer, kind,
                           e->boundFileIndex, e->boundObject) != 0;
}

int64_t FolderEnterHook(const char* folder, DirEntry*, void* user) {
  auto* e = static_cast<TFileEngine*>(user);
  if (!Valid(e->onFolderEnterFunc)) return 1;
  TempString path(folder);
  const uint64_t args[1] = {reinterpret_cast<uint64_t>(&path.slot)};
  uint64_t answer = 1;
  if (!CallBound(e, e->onFolderEnterFunc, args, 1, 2, &answer)) return 1;
  return static_cast<int64_t>(answer);
}

int64_t FolderExitHook(const char*, void* user) {
  auto* e = static_cast<TFileEngine*>(user);
  if (!Valid(e->onFolderExitFunc)) return 0;
  (void)CallBound(e, e->onFolderExitFunc, nullptr, 0, 0, nullptr);
  return 0;
}

int64_t FileHook(const char* folder, DirEntry* entry, void* user) {
  auto* e = static_cast<TFileEngine*>(user);
  if (!Valid(e->onFileFunc)) return 0;
  TempString path(folder);
  TempString name(entry->name);
  e->curEntry = entry;
  const uint64_t args[2] = {reinterpret_cast<uint64_t>(&path.slot), reinterpret_cast<uint64_t>(&name.slot)};
  (void)CallBound(e, e->onFileFunc, args, 2, 0, nullptr);
  return 0;
}

// 0 the walk ran, 1 an empty path, 2 the folder cannot be opened (or its
// path does not fit).
int64_t WalkForm(TFileEngine* e, const char* path, int64_t recursion) {
  const uint64_t n = path != nullptr ? g_StrUtil.StrLen(path) : 0;
  e->walkPathLen = n;
  if (n == 0) return 1;
  WorkText root;
  root.Append(path, n);
  root.AppendSeparator();
  if (root.overflow) return 2;
  TDirSearch search;
  search.startPath = root.bytes;
  search.recursion = static_cast<uint8_t>(recursion & 0xFF);
  search.stop = 0;
  search.userData = e;
  search.onFolderEnter = &FolderEnterHook;
  search.onFolderExit = &FolderExitHook;
  search.onFile = &FileHook;
  // A walk started from a callback has an entry of its own; the outer
  // walk's entry is current again when it ends, and none after the last.
  const DirEntry* outer = e->curEntry;
  const int64_t walked = search.base.methods->Walk(&search.base);
  e->curEntry = outer;
  return walked == 1 ? 0 : 2;
}

// 0 copied, 3 no separator after the path's first character, 4 the
// destination cannot be written (or does not fit), 5 the source cannot be
// read (the destination is then not touched).
int64_t CopyForm(const char* path, const char* destination) {
  WorkText target;
  target.Append(destination);
  target.AppendSeparator();
  const uint64_t n = path != nullptr ? g_StrUtil.StrLen(path) : 0;
  uint64_t cut = 0;
  for (uint64_t i = n; i > 1; --i) {
    if (path[i - 1] == '/' || path[i - 1] == '\\') {
      cut = i;
      break;
    }
  }
  if (cut == 0) return 3;
  target.Append(path + cut);
  if (target.overflow) return 4;
  int64_t written = 0;
  switch (CopyWhole(path, target.bytes, &written)) {
    case CopyOutcome::kCopied: return 0;
    case CopyOutcome::kNoSource: return 5;
    case CopyOutcome::kNoTarget: return 4;
  }
  return 4;
}

// ---- Method entries -----------------------------------------------------------

// 0 copied, 1 the flag is not 0, 2 an empty text, 3 the source folder is
// shorter than the base folder, 4 the source path is a folder, 5 the source
// cannot be read or the target cannot be written (or a path does not fit).
ZAV_ENTRY int64_t File_FileProc(uint64_t* args, uint64_t, uint64_t* result) {
  const int64_t* flag = ArgInt(args, 4);
  if (flag != nullptr && IntAt(flag) != 0) return Answer(result, 1);
  const char* name = TextOf(ArgText(args, 0));
  const char* sourceDir = TextOf(ArgText(args, 1));
  const char* baseDir = TextOf(ArgText(args, 2));
  const char* targetDir = TextOf(ArgText(args, 3));
  if (name == nullptr || sourceDir == nullptr || baseDir == nullptr || targetDir == nullptr) {
    return Answer(result, 2);
  }
  WorkText source, target, base;
  source.Append(sourceDir);
  target.Append(targetDir);
  base.Append(baseDir);
  if (source.overflow || target.overflow || base.overflow) return Answer(result, 5);
  // A "*.*" mask at the end of the source folder goes.
  const char* mask = source.bytes + (source.length >= 3 ? source.length - 3 : source.length);
  if (source.length >= 3 && g_StrUtil.CmpPrefix(&mask, "*.*", 3, 0) == 1) source.Cut(source.length - 3);
  source.AppendSeparator();
  target.AppendSeparator();
  base.AppendSeparator();
  if (source.length < base.length) return Answer(result, 3);
  if (source.length > base.length) target.Append(source.bytes + base.length, source.length - base.length);
  source.Append(name);
  target.Append(name);
  if (source.overflow || target.overflow) return Answer(result, 5);
  if (IsNotDir(source.bytes) == 0) return Answer(result, 4);
  int64_t written = 0;
  switch (CopyWhole(source.bytes, target.bytes, &written)) {
    case CopyOutcome::kCopied: return Answer(result, 0);
    case CopyOutcome::kNoSource:
      (void)PrintfStdout("coulnd't alloc the memory\n");
      return Answer(result, 5);
    case CopyOutcome::kNoTarget: return Answer(result, 5);
  }
  return Answer(result, 5);
}

// DirProcess (two arguments, recursion 1) and DirProcessR.
ZAV_ENTRY int64_t File_DirProcess(uint64_t* args, uint64_t count, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  if (e == nullptr) return Answer(result, 2);
  const StringSlot* pathArg = ArgText(args, 0);
  const char* path = pathArg != nullptr && !StrNoBuffer(SlotBuffer(pathArg))
                         ? reinterpret_cast<const char*>(SlotBuffer(pathArg))
                         : "";
  const int64_t* recursionArg = count >= 3 ? ArgInt(args, 2) : nullptr;
  const int64_t recursion = recursionArg != nullptr ? static_cast<int64_t>(LoadWordAt(recursionArg)) : 1;
  const char* destination = TextOf(ArgText(args, 1));
  if (IsNotDir(path) == 1 && destination != nullptr) return Answer(result, CopyForm(path, destination));
  return Answer(result, WalkForm(e, path, recursion));
}

// 0 the name ends with the extension (letter case ignored), 1 an empty
// name, 10 an empty extension, 2 the name is not longer than the extension
// with its dot, 3 no match.
ZAV_ENTRY int64_t File_FileNameCheck(uint64_t* args, uint64_t, uint64_t* result) {
  const char* name = TextOf(ArgText(args, 0));
  const char* extension = TextOf(ArgText(args, 1));
  const uint64_t n = g_StrUtil.StrLen(name);
  uint64_t e = g_StrUtil.StrLen(extension);
  if (n == 0) return Answer(result, 1);
  if (e == 0) return Answer(result, 10);
  WorkText pattern;
  if (extension[0] != '.') pattern.Append(".", 1);
  pattern.Append(extension, e);
  if (pattern.overflow) return Answer(result, 3);
  e = pattern.length;
  if (n <= e) return Answer(result, 2);
  const char* tail = name + (n - e);
  return Answer(result, g_StrUtil.FindWordN(&tail, pattern.bytes, 1, 1) == 1 ? 0 : 3);
}

ZAV_ENTRY int64_t File_DeleteFile(uint64_t* args, uint64_t, uint64_t* result) {
  const char* path = TextOf(ArgText(args, 0));
  if (path == nullptr) return Answer(result, 0);
  return Answer(result, UnlinkFile(path) == 0 ? 0 : -1);
}

// Binds the object: its three methods by name (all ones for a missing one),
// and the module that runs now, under which they are called.
void Bind(TFileEngine* e, uint64_t object) {
  e->boundObject = object;
  e->boundFileIndex = ExecThreadGlobals()->CurModuleFI;
  const char* const names[3] = {"OnFolderEnter", "OnFolderExit", "OnFile"};
  uint64_t* slots[3] = {&e->onFolderEnterFunc, &e->onFolderExitFunc, &e->onFileFunc};
  for (int i = 0; i < 3; ++i) {
    constexpr uint64_t kFunctionMember = 1;
    *slots[i] = kNoMethod;
    if (object == 0) continue;
    Variant v = {kTypeObject, object, 0};
    uint64_t cell[2] = {kNoMethod, kNoMethod};
    (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(names[i]), nullptr, cell, kFunctionMember);
    *slots[i] = cell[1];
  }
}

ZAV_ENTRY int64_t File_Initiate(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  if (e != nullptr) Bind(e, args[2]);
  return Answer(result, 0);
}

ZAV_ENTRY int64_t File_InitiateWith(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  if (e != nullptr) Bind(e, BuiltinObjectArg(reinterpret_cast<const uint64_t*>(args[4])));
  return Answer(result, 0);
}

uint64_t EntrySize(const DirEntry* d) { return (uint64_t{d->sizeHigh} << 32) | d->sizeLow; }

// The selected time's low half: 0 and 1 the last access, else the last
// modification.
uint64_t SelectedTime(const DirEntry* d, const int64_t* selector) {
  const int64_t s = selector != nullptr ? IntAt(selector) : 0;
  return s == 0 || s == 1 ? d->lastAccessLow : d->lastWriteLow;
}

ZAV_ENTRY int64_t File_GetCurFileInfo(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  const DirEntry* d = e != nullptr ? e->curEntry : nullptr;
  if (d == nullptr) return Answer(result, 0);
  if (int64_t* folder = ArgInt(args, 0)) PutAt(folder, (d->attributes & 1) != 0 ? 1 : 0);
  if (int64_t* size = ArgInt(args, 1)) PutAt(size, static_cast<int64_t>(EntrySize(d)));
  if (int64_t* attributes = ArgInt(args, 2)) PutAt(attributes, static_cast<int64_t>(d->attributes));
  return Answer(result, static_cast<int64_t>(EntrySize(d)));
}

ZAV_ENTRY int64_t File_GetFileTime(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  const DirEntry* d = e != nullptr ? e->curEntry : nullptr;
  if (d == nullptr) return Answer(result, 0);
  TimeParts t{};
  TimePartsAt(static_cast<int64_t>(SelectedTime(d, ArgInt(args, 0))), 1, &t);
  const int64_t values[7] = {int64_t{t.year} + 1900, int64_t{t.month} + 1, t.day, t.hour, t.minute, t.second, 0};
  for (int i = 0; i < 7; ++i)
    if (int64_t* out = ArgInt(args, 1 + i)) PutAt(out, values[i]);
  return Answer(result, 0);
}

ZAV_ENTRY int64_t File_GetFileUnixTimeStamp(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  const DirEntry* d = e != nullptr ? e->curEntry : nullptr;
  if (d == nullptr) return Answer(result, 0);
  return Answer(result, static_cast<int64_t>(SelectedTime(d, ArgInt(args, 0))));
}

ZAV_ENTRY int64_t File_IsDirectory(uint64_t* args, uint64_t, uint64_t* result) {
  TFileEngine* e = EngineOf(args);
  const DirEntry* d = e != nullptr ? e->curEntry : nullptr;
  return Answer(result, d != nullptr && (d->attributes & 1) != 0 ? 1 : 0);
}

ZAV_ENTRY int64_t File_CreatePath(uint64_t* args, uint64_t, uint64_t* result) {
  const char* path = TextOf(ArgText(args, 0));
  if (path == nullptr) return Answer(result, 0);
  const char* rest = nullptr;
  if (!HasScriptDirWord(path, &rest)) return Answer(result, MakeDirectory(path));
  if (*rest == 0) return Answer(result, 0);
  uint64_t folderLength = 0;
  const char* folder = ScriptFolder(&folderLength);
  const uint64_t restLength = g_StrUtil.StrLen(rest);
  auto* expanded = static_cast<char*>(PgAllocSized(folderLength + restLength + 1));
  if (expanded == nullptr) return Answer(result, 0);
  CopyBytes(expanded, folder, folderLength);
  CopyBytes(expanded + folderLength, rest, restLength + 1);
  const int64_t made = MakeDirectory(expanded);
  PgFreeSized(expanded);
  return Answer(result, made);
}

// The bytes written; 0 when the source cannot be read or the destination
// cannot be opened.
ZAV_ENTRY int64_t File_CopyFile(uint64_t* args, uint64_t, uint64_t* result) {
  const char* source = TextOf(ArgText(args, 0));
  const char* target = TextOf(ArgText(args, 1));
  if (source == nullptr || target == nullptr) return Answer(result, 0);
  int64_t written = 0;
  (void)CopyWhole(source, target, &written);
  return Answer(result, written);
}

ZAV_ENTRY int64_t File_GetRealPath(uint64_t* args, uint64_t, uint64_t* result) {
  const StringSlot* sourceArg = ArgText(args, 0);
  auto* destination = reinterpret_cast<StringSlot*>(args[5]);
  const char* source = sourceArg != nullptr && !StrNoBuffer(SlotBuffer(sourceArg))
                           ? reinterpret_cast<const char*>(SlotBuffer(sourceArg))
                           : "";
  if (destination == nullptr) return Answer(result, 1);
  const char* rest = nullptr;
  if (!HasScriptDirWord(source, &rest)) {
    BuiltinStoreString(destination, source, g_StrUtil.StrLen(source));
    return Answer(result, 1);
  }
  uint64_t folderLength = 0;
  const char* folder = ScriptFolder(&folderLength);
  const uint64_t restLength = g_StrUtil.StrLen(rest);
  // The folder may lie in the destination's own text: copy before storing.
  auto* expanded = static_cast<char*>(PgAllocSized(folderLength + restLength + 1));
  if (expanded == nullptr) return Answer(result, 1);
  CopyBytes(expanded, folder, folderLength);
  CopyBytes(expanded + folderLength, rest, restLength + 1);
  BuiltinStoreString(destination, expanded, folderLength + restLength);
  PgFreeSized(expanded);
  return Answer(result, 1);
}

ZAV_ENTRY int64_t File_Rename(uint64_t* args, uint64_t, uint64_t* result) {
  const char* from = TextOf(ArgText(args, 0));
  const char* to = TextOf(ArgText(args, 1));
  if (from == nullptr || to == nullptr) return Answer(result, 0);
  return Answer(result, platform_rename(from, to) == 0 ? 0 : -1);
}

const uint64_t kFileMethods[] = {
    reinterpret_cast<uint64_t>("int FileProc string ptr string ptr string ptr string ptr int ptr"),
    reinterpret_cast<uint64_t>(&File_FileProc),
    reinterpret_cast<uint64_t>("int DirProcess string ptr string ptr"), reinterpret_cast<uint64_t>(&File_DirProcess),
    reinterpret_cast<uint64_t>("int DirProcessR string ptr string ptr int ptr"),
    reinterpret_cast<uint64_t>(&File_DirProcess),
    reinterpret_cast<uint64_t>("int FileNameCheck string ptr string ptr"),
    reinterpret_cast<uint64_t>(&File_FileNameCheck),
    reinterpret_cast<uint64_t>("int DeleteFile string ptr"), reinterpret_cast<uint64_t>(&File_DeleteFile),
    reinterpret_cast<uint64_t>("int Initiate"), reinterpret_cast<uint64_t>(&File_Initiate),
    reinterpret_cast<uint64_t>("int GetCurFileInfo int ptr int ptr int ptr"),
    reinterpret_cast<uint64_t>(&File_GetCurFileInfo),
    reinterpret_cast<uint64_t>("int InitiateWith object ptr"), reinterpret_cast<uint64_t>(&File_InitiateWith),
    reinterpret_cast<uint64_t>("int GetFileTime int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr"),
    reinterpret_cast<uint64_t>(&File_GetFileTime),
    reinterpret_cast<uint64_t>("int GetFileUnixTimeStamp int ptr"),
    reinterpret_cast<uint64_t>(&File_GetFileUnixTimeStamp),
    reinterpret_cast<uint64_t>("int IsDirectory"), reinterpret_cast<uint64_t>(&File_IsDirectory),
    reinterpret_cast<uint64_t>("int CreatePath string ptr"), reinterpret_cast<uint64_t>(&File_CreatePath),
    reinterpret_cast<uint64_t>("int CopyFile string ptr string ptr"), reinterpret_cast<uint64_t>(&File_CopyFile),
    reinterpret_cast<uint64_t>("int GetRealPath string ptr string ptr"),
    reinterpret_cast<uint64_t>(&File_GetRealPath),
    reinterpret_cast<uint64_t>("int Rename string ptr string ptr"), reinterpret_cast<uint64_t>(&File_Rename),
    0, 0,
};

// The three method words start at 0 (a walk before binding calls nothing);
// the rest start at 0 too, which reads as nothing bound and no entry.
uint64_t FileConstruct() {
  auto* e = static_cast<TFileEngine*>(AllocSFill(sizeof(TFileEngine), 0));
  if (e == nullptr) return 0;
  *e = TFileEngine{};
  return reinterpret_cast<uint64_t>(e);
}

}  // namespace

const BinaryClassDesc* FileClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_File";
    d.Constructor = reinterpret_cast<uint64_t>(&FileConstruct);
    d.Methods = kFileMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
