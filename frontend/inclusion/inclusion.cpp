// Source inclusion, constant files and the library directives (see
// inclusion.h).
//
// A directive word pushes its name context; the quote handler opens the
// name and, at its closing quote, calls CloseIncludeName with the name as
// written (escapes are not translated). Names are resolved into texts that
// grow as they need: no path or name is cut or written past a block.
// Relative names of include_file and friends are relative to the engine's
// folder; only #include makes a plain name relative to the including file.
// include_once includes its file each time it is met.
#include "frontend/inclusion/inclusion.h"

#include <cstring>

#include "frontend/inclusion/arena_rewrite.h"
#include "frontend/detail/decl_internal.h"
#include "frontend/detail/punctuation_internal.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/heaps.h"
#include "text/files.h"
#include "text/paths.h"
#include "text/print_builtins.h"
#include "text/printf.h"
#include "text/str_util.h"

namespace zav {

namespace {
// The scanner's base context: file and statement level, nothing pushed.
constexpr uint64_t kFileLevelContext = 1;
}  // namespace

char* (*CustomReadProviderHook)(const char* path, int64_t* size) = nullptr;
char* (*TlsLoaderHook)(const char* path, int64_t* size) = nullptr;
const char* (*PathItemValueHook)(const char* name, uint64_t length) = nullptr;

char* CallCustomReadProvider(const char* path, int64_t* size) {
  return CustomReadProviderHook != nullptr ? CustomReadProviderHook(path, size) : nullptr;
}
char* CallTlsLoader(const char* path, int64_t* size) {
  return TlsLoaderHook != nullptr ? TlsLoaderHook(path, size) : nullptr;
}

// ---- The parser's inclusion state ---------------------------------------------------

InclusionState* InclusionOf(TPardex* p) {
  if (p->inclusion == nullptr) p->inclusion = decl::NewRecord<InclusionState>();
  return p->inclusion;
}

void KeepParserBlock(TPardex* p, void* block, uint64_t kind) {
  if (block == nullptr) return;
  auto* kept = decl::NewRecord<KeptBlock>();
  kept->block = block;
  kept->kind = kind;
  InclusionState* state = InclusionOf(p);
  kept->next = state->kept;
  state->kept = kept;
}

void ReleaseInclusion(TPardex* p) {
  InclusionState* state = p->inclusion;
  if (state == nullptr) return;
  for (IncludedFileRecord* r = state->includedFiles; r != nullptr;) {
    IncludedFileRecord* previous = r->previous;
    FreeS(r->name);
    FreeS(r);
    r = previous;
  }
  for (LibEntry* e = state->libList; e != nullptr;) {
    LibEntry* next = e->next;
    if (e->name != 0) FreeCh(&e->name);
    FreeS(e);
    e = next;
  }
  for (KeptBlock* k = state->kept; k != nullptr;) {
    KeptBlock* next = k->next;
    if (k->kind == kKeptSizedPage) {
      PgFreeSized(k->block);
    } else {
      FreeBlock(k->block);
    }
    FreeS(k);
    k = next;
  }
  FreeS(state);
  p->inclusion = nullptr;
  p->currentLibrary = nullptr;
}

void SlashPath(char* path) {
  if (path == nullptr) return;
  for (; *path != 0; ++path) {
    if (*path == '\\') *path = '/';
  }
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A NUL-terminated text on the S heap that grows as it is appended to.
class PathText {
 public:
  PathText() = default;
  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;
  ~PathText() {
    if (text_ != nullptr) FreeS(text_);
  }
  void Append(const char* bytes, uint64_t count) {
    if (length_ + count + 1 > capacity_) {
      const uint64_t room = (length_ + count + 1) * 2 + 64;
      auto* block = static_cast<char*>(AllocS(static_cast<int64_t>(room)));
      if (length_ > 0) std::memcpy(block, text_, length_);
      if (text_ != nullptr) FreeS(text_);
      text_ = block;
      capacity_ = room;
    }
    if (count > 0) std::memcpy(text_ + length_, bytes, count);
    length_ += count;
    text_[length_] = 0;
  }
  void Append(const char* s) { Append(s, s != nullptr ? std::strlen(s) : 0); }
  void Cut(uint64_t length) {
    if (length < length_) {
      length_ = length;
      text_[length_] = 0;
    }
  }
  const char* c_str() {
    if (text_ == nullptr) Append("", 0);
    return text_;
  }
  uint64_t length() const { return length_; }
  char at(uint64_t i) const { return text_[i]; }

 private:
  char* text_ = nullptr;
  uint64_t length_ = 0;
  uint64_t capacity_ = 0;
};

// A message formatted into a block of its own (cut at 4000 bytes), handed
// to the reporter and freed.
template <typename Report, typename... Args>
void Report4000(Report report, const char* format, Args... args) {
  auto* text = static_cast<char*>(PgAllocSized(4000));
  PrintfToString(text, format, args...);
  report(text);
  PgFreeSized(text);
}

const char* FileNameOf(const TSyntax* s) { return s->fileName != nullptr ? s->fileName : ""; }

// The number of characters of the file name up to its last separator
// (inclusive 1: the separator counts), 0 when it has none.
uint64_t DirectoryLength(const char* fileName, bool withSeparator) {
  uint64_t last = 0;
  bool found = false;
  for (uint64_t i = 0; fileName[i] != 0; ++i) {
    if (IsSeparator(fileName[i])) {
      last = i;
      found = true;
    }
  }
  if (!found) return 0;
  return withSeparator ? last + 1 : last;
}

// The word stands at name[i] and ends at a separator or the name's end.
bool PieceWord(const char* name, uint64_t length, uint64_t i, const char* word) {
  const uint64_t n = std::strlen(word);
  if (i + n > length || std::memcmp(name + i, word, n) != 0) return false;
  return i + n == length || IsSeparator(name[i + n]);
}

// The value of an inclusion symbol (newest first), else of a global path
// item; null when neither has the name.
const char* InclusionSymbolValue(TPardex* p, const char* name, uint64_t length) {
  for (const InclusionNameNode* n = p->inclusionNames; n != nullptr; n = n->next) {
    if (n->name != nullptr && std::strlen(n->name) == length &&
        std::memcmp(n->name, name, length) == 0) {
      return n->value != nullptr ? n->value : "";
    }
  }
  return PathItemValueHook != nullptr ? PathItemValueHook(name, length) : nullptr;
}

// Builds the path of a name that holds a '$'; false after the report of
// an undefined symbol (nothing is to be included).
bool ExpandIncludeName(TSyntax* s, TPardex* p, const char* name, uint64_t length, PathText& out,
                       int64_t* fromProvider) {
  const char* fileName = FileNameOf(s);
  const uint64_t dir = DirectoryLength(fileName, false);
  uint64_t i = 0;
  while (i < length && name[i] != '$') ++i;
  out.Append(name, i);
  while (i < length) {
    if (name[i] == '$') {
      if (PieceWord(name, length, i, "$STORAGE")) {
        out.Append(fileName, dir);
        *fromProvider = 1;
        i += 8;
        continue;
      }
      if (PieceWord(name, length, i, "$CUR_SCR_DIR")) {
        out.Append(fileName, dir);
        i += 12;
        continue;
      }
      uint64_t end = i + 1;
      while (end < length && !IsSeparator(name[end])) ++end;
      const char* value = InclusionSymbolValue(p, name + i + 1, end - i - 1);
      if (value == nullptr) {
        PathText rest;
        rest.Append(name + i + 1, length - i - 1);
        Report4000([s](const char* m) { ReportUnexpected(s, m); },
                   "%m'4000'Symbol %s is not defined, inclusion is unsuccessfull", rest.c_str());
        return false;
      }
      out.Append(value);
      i = end;
      continue;
    }
    if (name[i] == '.' && i + 2 < length && name[i + 1] == '.' && IsSeparator(name[i + 2])) {
      uint64_t n = out.length();
      if (n > 0) {
        if (IsSeparator(out.at(n - 1))) --n;
        uint64_t cut = n;
        while (cut > 0 && !IsSeparator(out.at(cut - 1))) --cut;
        out.Cut(cut > 0 ? cut : n);
      }
      i += 3;
      continue;
    }
    out.Append(name + i, 1);
    ++i;
  }
  return true;
}

// The name of an include (data 0, 1 or 3) resolved and included.
void IncludeName(TSyntax* s, TPardex* p, const char* name, uint64_t length, uint64_t data) {
  PathText path;
  int64_t fromProvider = 0;
  if (std::memchr(name, '$', length) != nullptr) {
    if (!ExpandIncludeName(s, p, name, length, path, &fromProvider)) return;
  } else {
    if (data == 3 && (length == 0 || !IsSeparator(name[0]))) {
      const char* fileName = FileNameOf(s);
      path.Append(fileName, DirectoryLength(fileName, true));
    }
    path.Append(name, length);
  }
  if (p->showIncluded == 1) PrintfStdout("including %s\r\n", path.c_str());
  IncludeFile(p, path.c_str(), fromProvider);
}

// set_lib: an empty name leaves no current library; a known one becomes
// current again; a new one is added and made current.
void SetCurrentLibrary(TPardex* p, const char* name, uint64_t length) {
  if (length == 0) {
    p->currentLibrary = nullptr;
    return;
  }
  InclusionState* state = InclusionOf(p);
  for (LibEntry* e = state->libList; e != nullptr; e = e->next) {
    const auto* held = reinterpret_cast<const char*>(e->name);
    if (held != nullptr && std::strlen(held) == length && std::memcmp(held, name, length) == 0) {
      p->currentLibrary = e;
      return;
    }
  }
  auto* entry = decl::NewRecord<LibEntry>();
  char* text = AllocCh(&entry->name, static_cast<int64_t>(length + 1));
  std::memcpy(text, name, length);
  entry->next = state->libList;
  state->libList = entry;
  p->currentLibrary = entry;
}

// The whole-file read of a resolved name, rewritten for arena pointers;
// the text (kept by the parser) and its size, or null.
char* ReadSourceText(TPardex* p, const char* full, int64_t* size) {
  char* text = ReadFileToBuf(full, size);
  if (text == nullptr) return nullptr;
  uint64_t length = static_cast<uint64_t>(*size);
  BlankByteOrderMark(text, length);
  char* scanned = DeclareArenaPrelude(p, text, &length);
  if (scanned != text) {
    FreeBlock(text);
    KeepParserBlock(p, scanned, kKeptSizedPage);
    *size = static_cast<int64_t>(length);
  } else {
    KeepParserBlock(p, text, kKeptSHeap);
  }
  return scanned;
}

// A text the read provider or the TLS loader gave, copied into a writable
// block the parser keeps (the scanner marks word ends in its buffer); the
// size of the copy with its NUL.
char* KeepGivenText(TPardex* p, const char* given, int64_t* size) {
  if (given == nullptr) return nullptr;
  uint64_t n = *size > 0 ? static_cast<uint64_t>(*size) : 0;
  if (n > 0 && given[n - 1] == 0) --n;
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  if (n > 0) std::memcpy(copy, given, n);
  copy[n] = 0;
  KeepParserBlock(p, copy, kKeptSHeap);
  *size = static_cast<int64_t>(n + 1);
  return copy;
}

// The file a compilation read besides its main source, at the end of the
// scanner's source list: the compiled image names it among the files it
// depends on, so an edit or a removal makes the image compile again.
void NoteSourceFile(TSyntax* s, const char* full) {
  auto* entry = decl::NewRecord<SourceListEntry>();
  entry->fileName = decl::CopyHeapName(full);
  SourceListEntry** tail = &s->sourceList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
}

// An included file that ends inside a block comment: reported at the line
// of its "/*" in that file, and the comment ends with the file, so that
// the including file's text after the inclusion is read as code again.
void ReportCommentLeftOpen(TSyntax* s, const char* text, uint64_t size) {
  int64_t line = 1;
  const uint64_t at = s->markOffset > 0 ? static_cast<uint64_t>(s->markOffset) : 0;
  for (uint64_t i = 0; i < at && i < size; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= size || text[i + 1] != '\n'))) ++line;
  }
  // The scanner stands at the file's end, where the printer adds no place
  // of its own: the text names it.
  Report4000([s](const char* m) { ReportUnexpected(s, m); }, "%m'4000'%s: Comment is not closed, string: %d",
             s->fileName != nullptr ? s->fileName : "", line);
  PopContext(s, 1);
  EndMark(s, nullptr);
}

}  // namespace

void IncludeFile(TPardex* p, const char* path, int64_t fromProvider) {
  TSyntax* s = p->scanner;
  InclusionState* state = InclusionOf(p);
  if (state->depth >= kIncludeDepthLimit) {
    Report4000([s](const char* m) { ReportUnexpected(s, m); },
               "%m'4000'Included files nested more than 64 deep: %s is not included", path);
    return;
  }
  char* full = CombinePath(ExeDirText(), path);
  SlashPath(full);
  const uint64_t n = std::strlen(full);
  const bool tls = n >= 4 && std::memcmp(full + n - 4, ".tls", 4) == 0;
  int64_t size = 0;
  char* text = nullptr;
  if (fromProvider != 1) NoteSourceFile(s, full);
  if (fromProvider == 1) {
    text = KeepGivenText(p, CallCustomReadProvider(full, &size), &size);
  } else if (tls) {
    size = static_cast<int64_t>(n);
    text = KeepGivenText(p, CallTlsLoader(full, &size), &size);
    if (text == nullptr) {
      Report4000(ReportCompilerError, "%m'4000'Can't handle tls file: %s\n,      in the file %s\n",
                 full, FileNameOf(s));
      PgFreeSized(full);
      return;
    }
  } else {
    text = ReadSourceText(p, full, &size);
  }
  if (text == nullptr) {
    // A name of thousands of characters is cut, so that the including
    // file and its line still fit the message.
    constexpr uint64_t kShownName = 1000;
    char shown[kShownName + 4];
    const char* name = full;
    if (n > kShownName) {
      std::memcpy(shown, full, kShownName);
      std::memcpy(shown + kShownName, "...", 4);
      name = shown;
    }
    if (p->nativeMode == kNativeForm) {
      Report4000([p](const char* m) { InvokeHook2(p->errorHook, p, m); },
                 "%m'4000'Included file not found: %s (in the file %s)", name, FileNameOf(s));
    } else {
      Report4000(ReportCompilerError,
                 "%m'4000'Included file not found: %s\n,      in the file %s, string: %d\n", name,
                 FileNameOf(s), static_cast<int64_t>(s->line));
    }
    PgFreeSized(full);
    return;
  }

  auto* record = decl::NewRecord<IncludedFileRecord>();
  record->text = text;
  record->name = decl::CopyHeapName(full);
  record->fromProvider = fromProvider == 1 ? 1 : 0;
  record->previous = state->includedFiles;
  state->includedFiles = record;
  PgFreeSized(full);

  const words::NestedScanState saved = words::SaveScanState(s);
  const bool markedBefore = s->marking != 0;
  void* savedFile = p->sourceFile;
  s->line = 1;
  s->offset = 0;
  s->bufferLength = static_cast<uint64_t>(size);
  s->fileName = record->name;
  s->buffer = text;
  p->sourceFile = record;
  void* savedIfs = p->openIfs;
  CondRecord* savedBase = p->frontContext->Preprocessor.includeCondBase;
  p->frontContext->Preprocessor.includeCondBase = static_cast<CondRecord*>(p->openIfs);
  ++state->depth;
  ScanBuffer(s);
  --state->depth;
  // The file's last line, as at the end of the main text.
  if (s->receiver == static_cast<TExprParser*>(p) && RefuseDirectiveWithoutName(s, false) == ScanError) {
    s->scanOk = 0;
  }
  if (s->context == p->ctxBlockComment) ReportCommentLeftOpen(s, text, static_cast<uint64_t>(size));
  p->frontContext->Preprocessor.includeCondBase = savedBase;
  p->frontContext->Preprocessor.reincludeMode = 0;
  if (p->openIfs != savedIfs) CheckUnterminatedIf(p, savedIfs);
  words::RestoreScanState(s, saved);
  if (!markedBefore && s->marking != 0) s->markOffset = static_cast<int32_t>(s->offset);
  p->sourceFile = savedFile;
}

void LoadConstFile(TPardex* p, const char* name) {
  char* full = CombinePath(ExeDirText(), name);
  SlashPath(full);
  NoteSourceFile(p->scanner, full);
  int64_t size = 0;
  const char* text = ReadSourceText(p, full, &size);
  if (text == nullptr) {
    Report4000(ReportCompilerError, "%m'4000'Constant file not found: %s\n", full);
    PgFreeSized(full);
    return;
  }
  PgFreeSized(full);
  // A reader of its own in typed mode (a leading 0 is no octal mark); the
  // shared text objects keep their modes.
  const TStrUtil reader(10);
  auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
  const char* c = text;
  while (*c != 0) {
    while (*c == ' ') ++c;
    if (c[0] == '/' && c[1] == '/') {
      while (*c != 0 && !lineEnd(*c)) ++c;
      while (lineEnd(*c)) ++c;
      continue;
    }
    const char* nameStart = c;
    while (*c != 0 && *c != ' ') ++c;
    if (*c == 0) break;  // a NAME at the end of the text has no VALUE
    const uint64_t nameLength = static_cast<uint64_t>(c - nameStart);
    while (*c == ' ') ++c;
    const char* valueStart = c;
    const char* cursor = c;
    int64_t kind = 0;
    uint64_t bits = 0;
    if (reader.StrToNumber(&cursor, " \\a\\d\\0", &kind, &bits) == 0 &&
        (kind == 1 || kind == 2)) {
      auto* entry = decl::NewRecord<ConstFileEntry>();
      entry->name = decl::CopyHeapName(nameStart, nameLength);
      entry->value = bits;
      entry->kind = kind;
      entry->next = p->constList;
      p->constList = entry;
    }
    c = valueStart;
    while (*c != 0 && !lineEnd(*c)) ++c;
    while (lineEnd(*c)) ++c;
  }
}

// ---- The closing quote of a name -------------------------------------------------

int64_t CloseIncludeName(TSyntax* record, const char* name, uint64_t length) {
  TPardex* p = PardexOf(record);
  const uint64_t context = record->context;
  const uint64_t data = record->contextData;
  PopContext(record, 1);
  if (context == p->ctxUseDll) {
    if (p->pendingLibName != 0) FreeCh(&p->pendingLibName);
    char* text = AllocCh(&p->pendingLibName, static_cast<int64_t>(length + 1));
    std::memcpy(text, name, length);
    return ScanDone;
  }
  if (context == p->ctxIncludeFile && data == 2) {
    SetCurrentLibrary(p, name, length);
    return ScanDone;
  }
  // The name is NUL-terminated over its closing quote while it is used.
  char* end = const_cast<char*>(name) + length;
  const char quote = *end;
  *end = 0;
  if (context == p->ctxIncludeConst) {
    LoadConstFile(p, name);
  } else if (context == p->ctxIncludeBin) {
    DeclareHeaderLibrary(p, name);
  } else if (context == p->ctxIncludeFile) {
    IncludeName(record, p, name, length, data);
  }
  *end = quote;
  return ScanDone;
}

// ---- The directive words ----------------------------------------------------------

namespace {

constexpr uint64_t kIncludeOperation = 4;
constexpr uint64_t kReincludeOperation = 23;
constexpr uint64_t kNameOfInclude = 3;       // #include: relative to the including file
constexpr uint64_t kNameOfIncludeOnce = 1;
constexpr uint64_t kNameOfIncludeFile = 0;

// include outside a directive line and reinclude: a keyword operation of
// the statement, whose argument is an ordinary expression.
int64_t KeywordOperation(TSyntax* s, TPardex* p, uint64_t operation) {
  PushContext(s, p->operatorContext, punct::kPrefixKeywordCode);
  PushContext(s, p->pairContext, 0);
  ExprOperand* item = punct::AppendItem(p, ItemOperator, punct::kPrefixKeywordCode);
  if (item == nullptr) return ScanError;
  item->base.unary = 1;
  item->base.aux = operation;
  return ScanDone;
}

// A bare directive word: only at file or statement level.
int64_t BareDirective(TSyntax* s, uint64_t TPardex::*context, uint64_t data,
                      const char* message) {
  TPardex* p = PardexOf(s);
  if (InTextOrComment(p, s->context)) return ScanPass;
  if (s->context != kFileLevelContext) return ReportUnexpected(s, message);
  PushContext(s, p->*context, data);
  return ScanDone;
}

}  // namespace

int64_t OnInclude(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (record->context != p->ctxDirective) return KeywordOperation(record, p, kIncludeOperation);
  PopContext(record, 1);
  p->onDirectiveLine = 0;
  uint64_t at = record->offset;
  const char* b = record->buffer;
  while (at < record->bufferLength && (b[at] == ' ' || b[at] == '\t' || b[at] == 0)) ++at;
  if (at < record->bufferLength && b[at] == '<') {
    // #include <name> includes nothing: the rest of the line is a comment.
    PushContext(record, p->ctxSkipLine, 0);
    BeginMark(record);
    return ScanDone;
  }
  PushContext(record, p->ctxIncludeFile, kNameOfInclude);
  return ScanDone;
}

int64_t OnReinclude(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  return KeywordOperation(record, p, kReincludeOperation);
}

int64_t OnIncludeOnce(TSyntax* record, IrpNode*) {
  return BareDirective(record, &TPardex::ctxIncludeFile, kNameOfIncludeOnce,
                       "Unexpected Directive: 'include_once'");
}
int64_t OnIncludeFile(TSyntax* record, IrpNode*) {
  return BareDirective(record, &TPardex::ctxIncludeFile, kNameOfIncludeFile,
                       "Unexpected Directive: 'include_file'");
}
int64_t OnMdlReinclude(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (record->context != kFileLevelContext) {
    return ReportUnexpected(record, "Unexpected Directive: 'mdl_reinclude'");
  }
  p->frontContext->Preprocessor.reincludeMode = 1;
  PushContext(record, p->ctxIncludeFile, kNameOfIncludeFile);
  return ScanDone;
}
int64_t OnIncludeBin(TSyntax* record, IrpNode*) {
  return BareDirective(record, &TPardex::ctxIncludeBin, 0, "Unexpected Directive: 'include_bin'");
}
int64_t OnIncludeConst(TSyntax* record, IrpNode*) {
  return BareDirective(record, &TPardex::ctxIncludeConst, 0,
                       "Unexpected Directive: 'include_const'");
}
int64_t OnUseDll(TSyntax* record, IrpNode*) {
  return BareDirective(record, &TPardex::ctxUseDll, 0, "Unexpected Directive: 'use_dll'");
}

}  // namespace zav
