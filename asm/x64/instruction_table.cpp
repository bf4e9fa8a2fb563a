// The x86-64 instruction table: Asm/instruc2.txt beside the engine, one
// instruction form per line in the notation of the Intel opcode tables:
//
//   opcode bytes   suffixes   MNEMONIC   operand words
//   0F AF          /r         IMUL       r32, r/m32
//
// Lines end at a carriage return (a line feed between tokens is skipped, so
// CR LF and a lone CR both end a line); the separators are space, comma and
// plus sign; "//" at the start of a line makes it a comment. The loader
// turns every line with a mnemonic into an AsmCmd, chains the forms of
// consecutive lines with the same mnemonic under one AsmMnemonic and
// registers every mnemonic as a keyword of the assembler language.
#include <array>
#include <cstring>

#include "asm/detail/handlers.h"
#include "asm/detail/x64.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {
namespace {

// Base names and their 64-bit string-instruction aliases, which share the
// chain of the base's record.
constexpr const char* kStringAliases[5][2] = {
    {"movsd", "movsq"}, {"stosd", "stosq"}, {"lodsd", "lodsq"},
    {"scasd", "scasq"}, {"cmpsd", "cmpsq"},
};
constexpr const char* kTableName = "./Asm/instruc2.txt";

// What a byte of the text is to the reader. The separators between tokens
// are a line feed, a space, a comma and a plus sign; they and NUL share
// their low bit, so a run of either is told by one test.
enum ByteKind : uint8_t { kWordByte = 0, kNulByte = 1, kLineEndByte = 2, kSeparatorByte = 3 };
constexpr auto kByteKinds = [] {
  std::array<uint8_t, 256> k{};
  k[0] = kNulByte;
  k['\r'] = kLineEndByte;
  for (uint8_t c : {'\n', ' ', ',', '+'}) k[c] = kSeparatorByte;
  return k;
}();

bool IsOpcodeHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
uint8_t HexValue(uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
bool IsByteEnd(uint8_t c) { return c == ' ' || c == ',' || c == '+'; }

[[noreturn]] void TableFatal(const char* what, const char* path) {
  platform_fprintf(platform_stderr, "[ASM] fatal: the x86 instruction table %s: %s "
                   "(Asm/instruc2.txt next to the engine)\n", what, path);
  platform_exit(1);
}

// The forms and records of a load are carved from blocks of pages that the
// object chains through their first words: a line costs a carve instead of
// an allocation, and the release gives each block back whole. The pages
// come zero, and a carve is a multiple of 16 bytes.
struct TableBlock {
  TableBlock* next;
  uint64_t used;  // bytes from the block's start, its head included
  uint64_t size;
};
constexpr uint64_t kTableBlockPages = 4;
constexpr uint64_t kTableBlockHead = (sizeof(TableBlock) + 15) & ~uint64_t{15};

void* TableBytes(TAsmBinZAV* a, uint64_t n) {
  n = (n + 15) & ~uint64_t{15};
  auto* b = static_cast<TableBlock*>(a->tableBlocks);
  if (b == nullptr || b->size - b->used < n) {
    const uint64_t want = (kTableBlockHead + n + kPgPageSize - 1) / kPgPageSize;
    const uint64_t pages = want > kTableBlockPages ? want : kTableBlockPages;
    auto* fresh = static_cast<TableBlock*>(PgMemoryTryAlloc(static_cast<int64_t>(pages)));
    if (fresh == nullptr) TableFatal("cannot be held in memory", kTableName);
    fresh->next = b;
    fresh->used = kTableBlockHead;
    fresh->size = pages * kPgPageSize;
    a->tableBlocks = fresh;
    b = fresh;
  }
  void* at = reinterpret_cast<uint8_t*>(b) + b->used;
  b->used += n;
  return at;
}

AsmCmd* NewForm(TAsmBinZAV* a) { return static_cast<AsmCmd*>(TableBytes(a, sizeof(AsmCmd))); }

// The record and its name are one carve: after the record, the name as
// written and, after its zero, the copy that is registered with the case of
// its first letter turned.
AsmMnemonic* NewMnemonic(TAsmBinZAV* a, const char* text, int64_t length) {
  void* block = TableBytes(a, sizeof(AsmMnemonic) + 2 * static_cast<uint64_t>(length + 1));
  char* name = static_cast<char*>(block) + sizeof(AsmMnemonic);
  std::memcpy(name, text, static_cast<size_t>(length));
  name[length] = 0;
  std::memcpy(name + length + 1, name, static_cast<size_t>(length + 1));
  AsmMnemonic* m = static_cast<AsmMnemonic*>(block);
  m->Name = name;
  return m;
}

void PushMnemonic(TAsmBinZAV* a, AsmMnemonic* m) {
  m->Prev = nullptr;
  m->Next = a->cmdList;
  if (a->cmdList != nullptr) a->cmdList->Prev = m;
  a->cmdList = m;
}

char* TurnedName(AsmMnemonic* m) { return m->Name + g_StrUtil.StrLen(m->Name) + 1; }

// The keyword is filed under its first byte exactly as given and the rest
// is compared without regard to case, so each name goes in twice: as written
// and with the case of its first letter turned (code 97 and up lose 32, any
// other byte gains 32).
void RegisterBothCases(TAsmBinZAV* a, AsmMnemonic* m) {
  RegisterAsmMnemonic(a, m->Name, m);
  char* turned = TurnedName(m);
  uint8_t first = static_cast<uint8_t>(turned[0]);
  turned[0] = static_cast<char>(first >= 97 ? first - 32 : first + 32);
  RegisterAsmMnemonic(a, turned, m);
}

bool HasFormWithoutOperands(const AsmMnemonic* m) {
  for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (f->OperandCount == 0) return true;
  }
  return false;
}

// The state of the line being read.
struct LineState {
  bool inOpcode = true;     // still in the opcode field
  bool plus = false;        // a plus sign announced a register suffix
  bool haveMnemonic = false;
  bool madeRecord = false;  // the line made a new AsmMnemonic (the list head)
  bool appended = false;    // the line's form joined the head's chain
  bool failed = false;
  bool skipRest = false;
};

class TableReader {
 public:
  TableReader(TAsmBinZAV* a, char* text, int64_t length) : a_(a), t_(text), n_(length) {}

  // Walks the text character by character; each character is decided by the
  // first rule that applies to it.
  int64_t Run() {
    form_ = NewForm(a_);
    int64_t i = 0;
    while (i < n_) {
      const uint8_t kind = kByteKinds[static_cast<uint8_t>(t_[i])];
      if (kind == kNulByte) {
        ++i;
      } else if (kind == kLineEndByte) {
        FinishLine();
        ++i;
      } else if (s_.skipRest) {
        // Every byte up to the carriage return is passed over.
        const void* end = std::memchr(t_ + i, '\r', static_cast<size_t>(n_ - i));
        i = end != nullptr ? static_cast<const char*>(end) - t_ : n_;
      } else if (kind == kSeparatorByte) {
        // A run of separators and NULs changes no state: it is passed over
        // at once, up to the byte the rules above decide again.
        do {
          ++i;
        } while (i < n_ && (kByteKinds[static_cast<uint8_t>(t_[i])] & kNulByte) != 0);
      } else if (s_.inOpcode && OpcodeToken(&i)) {
        // consumed by the opcode field
      } else if (SuffixToken(&i)) {
        // a suffix
      } else if (!s_.haveMnemonic) {
        Mnemonic(&i);
      } else {
        OperandWord(&i);
      }
    }
    // The text after the last carriage return is parsed but never finished:
    // it is not counted and a mnemonic it begins is not registered. A line
    // that failed there still leaves nothing behind.
    if (s_.failed) Withdraw();
    unfinishedRecord_ = !s_.failed && s_.madeRecord;
    // The spare form that waits for the next line is nobody's (it stays
    // in its block).
    form_ = nullptr;
    return registered_;
  }

  int64_t lines() const { return lines_; }
  int64_t failedLines() const { return failed_; }
  // Some line failed (and said so, or was quietly refused).
  bool everFailed() const { return everFailed_; }
  // The text after the last carriage return made the list's head record,
  // which stays unregistered.
  bool unfinishedRecord() const { return unfinishedRecord_; }

 private:
  uint8_t At(int64_t i) const { return i < n_ ? static_cast<uint8_t>(t_[i]) : 0; }

  void Fail() {
    s_.failed = true;
    everFailed_ = true;
  }

  void FormatError() {
    PrintfStdout("Incorrect format in the asm command file, string: %d\n", lines_);
    Fail();
  }

  void UnknownOperands() {
    if (EngineQuietFlag == 0) PrintfStdout("Unknown command operands, string: %d\n", lines_);
    Fail();
    s_.skipRest = true;
  }

  // An opcode byte: two capital hexadecimal digits followed by a space, a
  // comma or a plus sign (which announces a register suffix). Anything else
  // ends the opcode field for the rest of the line and is read again by the
  // later rules. "//" in the field makes the rest of the line a comment.
  bool OpcodeToken(int64_t* i) {
    uint8_t c = At(*i), next = At(*i + 1), after = At(*i + 2);
    if (c == '/' && next == '/') {
      s_.skipRest = true;
      *i += 2;
      return true;
    }
    if (IsOpcodeHex(c) && *i + 2 < n_ && IsByteEnd(after) && IsOpcodeHex(next)) {
      if (form_->OpcodeLength == 4) {
        // A form holds four opcode bytes; a longer field is refused.
        FormatError();
        s_.skipRest = true;
        return true;
      }
      form_->Opcode[form_->OpcodeLength++] = static_cast<uint8_t>(HexValue(c) * 16 + HexValue(next));
      if (after == '+') s_.plus = true;
      *i += 2;
      return true;
    }
    s_.inOpcode = false;
    return false;
  }

  // Suffix tokens, recognised at the start of any token after the opcode
  // field, in this order: /r, /0 to /7, other slashes (a format error), then
  // with a register-suffix announcement i (+i) and rb/rw/rd (+r), then the
  // immediate and branch sizes, which the operand words give anyway.
  bool SuffixToken(int64_t* i) {
    uint8_t c = At(*i), c1 = At(*i + 1), c2 = At(*i + 2);
    if (c == '/') {
      if (c1 == 'r') {
        form_->HasModRM = 1;
      } else if (c1 >= '0' && c1 <= '7') {
        form_->HasModRM = 1;
        form_->RegIsDigit = 1;
        form_->RegDigit = static_cast<uint8_t>(c1 - '0');
      } else {
        FormatError();
        // The line ends at its carriage return even after a stray slash.
        *i += (c1 == '\r' || c1 == 0) ? 1 : 2;
        return true;
      }
      *i += 2;
      return true;
    }
    bool announced = s_.plus;
    s_.plus = false;
    if (announced && c == 'i') {
      form_->RegInOpcode = 2;
      *i += 1;
      return true;
    }
    if (announced && c == 'r' && (c1 == 'b' || c1 == 'w' || c1 == 'd') && c2 == ' ') {
      form_->RegInOpcode = 1;
      *i += 2;
      return true;
    }
    if (c == 'i' && (c1 == 'b' || c1 == 'w' || c1 == 'd') && c2 == ' ') {
      *i += 2;
      return true;
    }
    if (c == 'c' && (c1 == 'b' || c1 == 'w' || c1 == 'd' || c1 == 'p') && c2 == ' ') {
      *i += 2;
      return true;
    }
    // Only a token beginning as a branch word can be one: "cw/cd" after a
    // c, "ecw/cd" after an e, each with its second letter in either case.
    const char* word;
    if ((c == 'c' || c == 'C') && (c1 == 'w' || c1 == 'W')) {
      word = "cw/cd";
    } else if ((c == 'e' || c == 'E') && (c1 == 'c' || c1 == 'C')) {
      word = "ecw/cd";
    } else {
      return false;
    }
    const char* cursor = t_ + *i;
    if (*i < n_ && g_StrUtil.MatchWord(&cursor, word, "\\C ") == 1) {
      *i += g_StrUtil.StrLen(word);
      return true;
    }
    return false;
  }

  // The first other token after the opcode field: it runs to the next space
  // or carriage return. Only the list head is compared, so forms join one
  // chain only when their lines follow one another.
  void Mnemonic(int64_t* i) {
    int64_t start = *i, end = *i;
    while (end < n_ && t_[end] != ' ' && t_[end] != '\r' && t_[end] != 0) ++end;
    int64_t length = end - start;
    AsmMnemonic* head = a_->cmdList;
    if (head != nullptr && NameEquals(head->Name, t_ + start, length)) {
      form_->PrevForm = head->LastForm;
      if (head->LastForm != nullptr) head->LastForm->NextForm = form_;
      if (head->FirstForm.X86 == nullptr) head->FirstForm.X86 = form_;
      head->LastForm = form_;
      s_.appended = true;
    } else {
      AsmMnemonic* m = NewMnemonic(a_, t_ + start, length);
      m->FirstForm.X86 = form_;
      m->LastForm = form_;
      PushMnemonic(a_, m);
      s_.madeRecord = true;
    }
    s_.haveMnemonic = true;
    *i = end;
  }

  static bool NameEquals(const char* name, const char* text, int64_t length) {
    for (int64_t k = 0; k < length; ++k) {
      uint8_t x = static_cast<uint8_t>(name[k]), y = static_cast<uint8_t>(text[k]);
      if (x == y && x != 0) continue;  // most lines spell it as the line before
      if (x == 0) return false;
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return false;
    }
    return name[length] == 0;
  }

  // Every later token is an operand word: it runs to the next space, comma
  // or carriage return and is classified into the form.
  void OperandWord(int64_t* i) {
    int64_t start = *i, end = *i;
    while (end < n_ && t_[end] != ' ' && t_[end] != ',' && t_[end] != '\r' && t_[end] != 0) ++end;
    *i = end;
    int64_t length = end - start;
    if (length > x64::kOperandWordMax) {
      UnknownOperands();
      return;
    }
    // The word is classified where it stands, its end held at zero for the
    // while (the byte after the text is its zero already).
    char* word = t_ + start;
    const char kept = t_[end];
    t_[end] = 0;
    const bool known = x64::ClassifyOperandWord(form_, word, static_cast<size_t>(length));
    t_[end] = kept;
    if (!known) UnknownOperands();
  }

  // Takes the line's traces out of the list: a record it made (the head),
  // or its form from the end of the head's chain.
  void Withdraw() {
    if (s_.madeRecord) {
      AsmMnemonic* m = a_->cmdList;
      a_->cmdList = m->Next;
      if (a_->cmdList != nullptr) a_->cmdList->Prev = nullptr;
      m->Next = nullptr;  // it stays in its block, in no list
    } else if (s_.appended) {
      AsmMnemonic* head = a_->cmdList;
      head->LastForm = form_->PrevForm;
      if (head->LastForm != nullptr) {
        head->LastForm->NextForm = nullptr;
      } else {
        head->FirstForm.X86 = nullptr;
      }
    }
  }

  void FinishLine() {
    if (s_.failed) {
      ++failed_;
      Withdraw();
      std::memset(form_, 0, sizeof(AsmCmd));
    } else {
      if (s_.haveMnemonic) {
        form_ = NewForm(a_);
      } else {
        std::memset(form_, 0, sizeof(AsmCmd));
      }
      if (s_.madeRecord) {
        ++registered_;
        if (a_->syntax != nullptr) RegisterBothCases(a_, a_->cmdList);
      }
    }
    s_ = LineState();
    ++lines_;
  }

  TAsmBinZAV* a_;
  char* t_;
  int64_t n_;
  AsmCmd* form_ = nullptr;
  LineState s_;
  int64_t lines_ = 0;       // carriage returns seen: the first line is line 0
  int64_t failed_ = 0;
  int64_t registered_ = 0;  // mnemonic records made by finished lines
  bool everFailed_ = false;
  bool unfinishedRecord_ = false;
};

// ---- The table shared by the loads of a process --------------------------------
//
// A load into an assembler without records leaves the same records and
// forms for the same text. The first such load keeps only the bytes it read
// (most processes load the table once, and a copy of the records would be
// made for nothing); a later one that finds the same bytes keeps what it
// built as well (in blocks of the process, never of a compilation), and the
// loads after it whose file holds the same bytes build their records from
// that copy instead of parsing. A changed file is noticed by its bytes: each
// load reads the file and compares it with the kept text (length, then
// every byte); a difference parses anew and replaces the copy. A text with
// a refused line is never kept, so that each load says what it says about
// it.
struct KeptRecord {
  char* name;          // NUL-terminated
  int64_t nameLength;
  int64_t formCount;
  AsmCmd* forms;       // the chain's forms in order, links not meaningful
  bool registered;     // the unfinished last line's record is not
};

struct KeptTable {
  char* path;
  char* text;
  int64_t size;
  KeptRecord* records;  // in the order they were made; null: the text alone
  int64_t recordCount;
  int64_t registered;
  int64_t lines;
  int64_t failedLines;
};

KeptTable g_keptTable = {};
int g_keptTableLock = 0;

class KeptTableLock {
 public:
  KeptTableLock() {
    while (__atomic_test_and_set(&g_keptTableLock, __ATOMIC_ACQUIRE)) {
    }
  }
  ~KeptTableLock() { __atomic_clear(&g_keptTableLock, __ATOMIC_RELEASE); }
  KeptTableLock(const KeptTableLock&) = delete;
  KeptTableLock& operator=(const KeptTableLock&) = delete;
};

void* KeptBlock(uint64_t bytes) {
  void* block = platform_malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) TableFatal("cannot be held in memory", kTableName);
  return block;
}

void DropKeptTable() {
  KeptTable& k = g_keptTable;
  for (int64_t r = 0; r < k.recordCount; ++r) {
    platform_free(k.records[r].name);
    platform_free(k.records[r].forms);
  }
  platform_free(k.records);
  platform_free(k.text);
  platform_free(k.path);
  k = KeptTable{};
}

bool KeptTableHolds(const char* path, const char* text, int64_t size) {
  const KeptTable& k = g_keptTable;
  return k.text != nullptr && k.size == size && std::strcmp(k.path, path) == 0 &&
         std::memcmp(k.text, text, static_cast<size_t>(size)) == 0;
}

char* KeptCopy(const char* bytes, uint64_t n) {
  char* copy = static_cast<char*>(KeptBlock(n + 1));
  std::memcpy(copy, bytes, n);
  copy[n] = 0;
  return copy;
}

// Keeps the text of a fresh load alone.
void KeepText(const char* path, const char* text, int64_t size) {
  DropKeptTable();
  KeptTable& k = g_keptTable;
  k.path = KeptCopy(path, std::strlen(path));
  k.text = KeptCopy(text, static_cast<uint64_t>(size));
  k.size = size;
}

// Keeps the records of a fresh load (the list newest first) and its text.
void KeepTable(const TAsmBinZAV* a, const char* path, const char* text, int64_t size,
               const TableReader& reader, int64_t registered) {
  DropKeptTable();
  KeptTable& k = g_keptTable;
  int64_t count = 0;
  for (const AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) ++count;
  k.records = static_cast<KeptRecord*>(KeptBlock(static_cast<uint64_t>(count) * sizeof(KeptRecord)));
  int64_t r = count;
  for (const AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
    KeptRecord& e = k.records[--r];
    e.nameLength = static_cast<int64_t>(std::strlen(m->Name));
    e.name = KeptCopy(m->Name, static_cast<uint64_t>(e.nameLength));
    e.formCount = 0;
    for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) ++e.formCount;
    e.forms = static_cast<AsmCmd*>(KeptBlock(static_cast<uint64_t>(e.formCount) * sizeof(AsmCmd)));
    int64_t i = 0;
    for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) e.forms[i++] = *f;
    e.registered = !(m == a->cmdList && reader.unfinishedRecord());
  }
  k.recordCount = count;
  k.path = KeptCopy(path, std::strlen(path));
  k.text = KeptCopy(text, static_cast<uint64_t>(size));
  k.size = size;
  k.registered = registered;
  k.lines = reader.lines();
  k.failedLines = reader.failedLines();
}

// Builds the kept records into a's list in the order the parse made them,
// registering them as the parse did. The number of registered records.
int64_t LoadKeptTable(TAsmBinZAV* a) {
  const KeptTable& k = g_keptTable;
  for (int64_t r = 0; r < k.recordCount; ++r) {
    const KeptRecord& e = k.records[r];
    AsmMnemonic* m = NewMnemonic(a, e.name, e.nameLength);
    AsmCmd* previous = nullptr;
    for (int64_t i = 0; i < e.formCount; ++i) {
      AsmCmd* f = NewForm(a);
      *f = e.forms[i];
      f->PrevForm = previous;
      f->NextForm = nullptr;
      if (previous != nullptr) {
        previous->NextForm = f;
      } else {
        m->FirstForm.X86 = f;
      }
      previous = f;
    }
    m->LastForm = previous;
    PushMnemonic(a, m);
    if (e.registered && a->syntax != nullptr) RegisterBothCases(a, m);
  }
  return k.registered;
}

}  // namespace

// Reads the table whole, builds the forms and records, registers the
// mnemonics and the string aliases, and prints the summary when asked. A
// missing table and a table that yields no instruction are fatal: the
// encoders cannot work without one.
void LoadX86Table(TAsmBinZAV* a) {
  // A load may lengthen the chain of the list's head record.
  x64::DropFormIndex(a);
  char* path = CombinePath(ExeDirText(), kTableName);
  if (path == nullptr) TableFatal("is missing", kTableName);
  int64_t size = 0;
  char* text = ReadFileToBuf(path, &size);
  if (text == nullptr) TableFatal("is missing", path);

  const int64_t length = size > 0 ? size - 1 : 0;
  int64_t registered = 0, lines = 0, failedLines = 0;
  {
    KeptTableLock lock;
    const bool fresh = a->cmdList == nullptr;
    const bool sameText = fresh && KeptTableHolds(path, text, length);
    if (sameText && g_keptTable.records != nullptr) {
      registered = LoadKeptTable(a);
      lines = g_keptTable.lines;
      failedLines = g_keptTable.failedLines;
    } else {
      TableReader reader(a, text, length);
      registered = reader.Run();
      lines = reader.lines();
      failedLines = reader.failedLines();
      if (fresh && registered != 0 && !reader.everFailed()) {
        if (sameText) {
          KeepTable(a, path, text, length, reader, registered);
        } else {
          KeepText(path, text, length);
        }
      }
    }
  }
  FreeBlock(text);
  if (registered == 0) TableFatal("registers no instruction", path);
  PgFreeSized(path);

  if (a->syntax != nullptr) {
    for (const auto& pair : kStringAliases) {
      AsmMnemonic* base = nullptr;
      for (AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
        if (x64::SameNameFold(m->Name, pair[0]) && HasFormWithoutOperands(m)) {
          base = m;
          break;
        }
      }
      if (base == nullptr) continue;
      AsmMnemonic* alias = NewMnemonic(a, pair[1], g_StrUtil.StrLen(pair[1]));
      alias->FirstForm.X86 = base->FirstForm.X86;
      alias->LastForm = base->LastForm;
      PushMnemonic(a, alias);
      RegisterAsmMnemonic(a, alias->Name, alias);
      char* upper = TurnedName(alias);
      upper[0] = static_cast<char>(upper[0] - 32);
      RegisterAsmMnemonic(a, upper, alias);
    }
  }

  if (a->tableReport != 0) {
    PrintfStdout("Strings was proceed successful: %d\nString with errors: %d\n",
                 lines - failedLines, failedLines);
  }
}

// Frees what the loads made: every form, record and name lies in the
// object's blocks, each given back whole. The scanner's keyword nodes still
// point at the names: the caller releases the assembler only when its
// scanner record is done with.
void ReleaseX86Table(TAsmBinZAV* a) {
  x64::DropFormIndex(a);
  for (auto* b = static_cast<TableBlock*>(a->tableBlocks); b != nullptr;) {
    TableBlock* next = b->next;
    (void)PgMemoryFreeWritten(b, b->used);  // our own run: a refusal is reported there
    b = next;
  }
  a->tableBlocks = nullptr;
  a->cmdList = nullptr;
}

}  // namespace zav
