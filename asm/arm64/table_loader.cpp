// The ARM instruction tables: Asm/instruc8.txt (AArch64) and
// Asm/instruc7.txt (32-bit ARM), INI text with one section per instruction
// form:
//
//   [add x, x, imm]
//   name=add
//   i1=reg
//   i1b=0
//   i1e=4
//   ...
//   r1=0x91000000
//
// Sections are taken in file order (their header text is not read); a
// section without a name key is skipped. Forms of one mnemonic (the name
// compared exactly) chain newest first; a mnemonic gets its keyword with the
// first form and its 15 condition variants with the first form that has a
// condition field. Records live as long as the process.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "asm/detail/handlers.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

const char* const ArmCondSuffix[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                       "hi", "ls", "ge", "lt", "gt", "le", "al"};

int64_t ArmConditionCode(const char* word, uint64_t length) {
  if (length != 2) return -1;
  char low[2];
  for (int i = 0; i < 2; ++i) low[i] = static_cast<char>(word[i] >= 'A' && word[i] <= 'Z' ? word[i] + 32 : word[i]);
  for (int64_t n = 0; n < 15; ++n) {
    if (low[0] == ArmCondSuffix[n][0] && low[1] == ArmCondSuffix[n][1]) return n;
  }
  if (low[0] == 'h' && low[1] == 's') return 2;  // hs is cs
  if (low[0] == 'l' && low[1] == 'o') return 3;  // lo is cc
  return -1;
}

const char* ArmTableName = "instruc8.txt";
int64_t ArmTableLoaded = 0;

void InitArmTableName() { ArmTableName = "instruc8.txt"; }

namespace {

constexpr int kMaxSlots = 6;

// ---- The INI text ----------------------------------------------------------

struct IniKey {
  std::string_view key, value;
};
using IniSection = std::vector<IniKey>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// One section per "[" that a "]" follows; its header runs to the next "]",
// its lines from there to the next such "[". A line without "=" counts for
// nothing.
std::vector<IniSection> ParseIni(std::string_view text) {
  std::vector<IniSection> sections;
  const size_t lastClose = text.rfind(']');
  if (lastClose == std::string_view::npos) return sections;
  for (size_t open = text.find('['); open != std::string_view::npos && open < lastClose;) {
    size_t next = text.find('[', open + 1);
    if (next != std::string_view::npos && next >= lastClose) next = std::string_view::npos;
    const size_t from = text.find(']', open) + 1;
    const size_t to = next == std::string_view::npos ? text.size() : next;
    IniSection& s = sections.emplace_back();
    std::string_view body = from < to ? text.substr(from, to - from) : std::string_view();
    while (!body.empty()) {
      const size_t eol = body.find_first_of("\r\n");
      const std::string_view line = body.substr(0, eol);
      body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view value = Trim(line.substr(eq + 1));
      if (value.empty()) value = "0";
      s.push_back({Trim(line.substr(0, eq)), value});
    }
    open = next;
  }
  return sections;
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first key of that name (letter case ignored), or null.
const IniKey* FindKey(const IniSection& s, std::string_view key) {
  for (const IniKey& k : s) {
    if (SameKey(k.key, key)) return &k;
  }
  return nullptr;
}

// "-" and decimal, "0x" hexadecimal or "0" octal digits; anything else 0.
int64_t IniNumber(std::string_view t) {
  bool negative = false;
  if (!t.empty() && t.front() == '-') {
    negative = true;
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  uint64_t base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    t.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : t) {
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    if (digit >= base) return 0;
    v = v * base + digit;
  }
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

int64_t KeyNumber(const IniSection& s, std::string_view key) {
  const IniKey* k = FindKey(s, key);
  return k != nullptr ? IniNumber(k->value) : 0;
}

// ---- The records -----------------------------------------------------------

struct KindWord {
  const char* word;
  int64_t kind;
};
constexpr KindWord kKindWords[] = {
    {"reg", ArmXReg},          {"wreg", ArmWReg},       {"dreg", ArmDReg},
    {"mem7pre", ArmMem7Pre},   {"mem7post", ArmMem7Post}, {"mem7", ArmMem7},
    {"mem9pre", ArmMem9Pre},   {"mem9post", ArmMem9Post}, {"sp", ArmSp},
    {"tpidr", ArmTpidr},       {"mem", ArmMem},         {"hw", ArmShift},
    {"label", ArmLabel},       {"imm", ArmImm},         {"bitmask", ArmBitmask},
    {"lslimm", ArmLslAmount},
};

int64_t KindOfWord(std::string_view word) {
  for (const KindWord& k : kKindWords) {
    if (word == k.word) return k.kind;
  }
  return ArmNone;
}

char* CopyText(std::string_view a, std::string_view b = {}) {
  char* t = static_cast<char*>(AllocS(static_cast<int64_t>(a.size() + b.size() + 1)));
  if (t == nullptr) return nullptr;
  if (!a.empty()) std::memcpy(t, a.data(), a.size());  // an empty view may have no bytes at all
  if (!b.empty()) std::memcpy(t + a.size(), b.data(), b.size());
  t[a.size() + b.size()] = 0;
  return t;
}

void NoMemory(const char* what) {
  platform_fprintf(platform_stderr, "[ASM] no memory for the ARM instruction table's %s\n", what);
}

AsmMnemonic* MnemonicOf(TAsmBinZAV* a, std::string_view name) {
  for (AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
    if (name == m->Name) return m;
  }
  auto* m = static_cast<AsmMnemonic*>(AllocSFill(sizeof(AsmMnemonic), 0));
  char* text = m != nullptr ? CopyText(name) : nullptr;
  if (text == nullptr) {
    NoMemory("mnemonics");
    if (m != nullptr) FreeS(m);
    return nullptr;
  }
  m->Name = text;
  m->Next = a->cmdList;
  if (a->cmdList != nullptr) a->cmdList->Prev = m;
  a->cmdList = m;
  RegisterAsmMnemonic(a, m->Name, m);
  return m;
}

// The 15 condition entries and their keywords "<name><suffix>".
void AddConditions(TAsmBinZAV* a, AsmMnemonic* m) {
  auto* entries = static_cast<ArmCondForm*>(AllocSFill(15 * sizeof(ArmCondForm), 0));
  if (entries == nullptr) {
    NoMemory("condition variants");
    return;
  }
  m->CondTable = entries;
  for (int64_t n = 0; n < 15; ++n) {
    entries[n] = {-1, n, m};
    char* text = CopyText(m->Name, ArmCondSuffix[n]);
    if (text == nullptr) {
      NoMemory("condition variants");
      return;
    }
    RegisterAsmMnemonic(a, text, reinterpret_cast<AsmMnemonic*>(&entries[n]));
  }
  // A name that ends in "." (b.eq) is also read without it (beq), the form
  // that inline blocks rewrite their branches to, with hs and lo for cs and
  // cc; any other takes hs and lo as suffixes too (cselhs).
  const std::string_view name(m->Name);
  if (!name.empty() && name.back() != '.') {
    for (int64_t n = 2; n <= 3; ++n) {
      char* text = CopyText(m->Name, n == 2 ? "hs" : "lo");
      if (text == nullptr) {
        NoMemory("condition variants");
        return;
      }
      RegisterAsmMnemonic(a, text, reinterpret_cast<AsmMnemonic*>(&entries[n]));
    }
  }
  if (name.empty() || name.back() != '.') return;
  const std::string_view stem = name.substr(0, name.size() - 1);
  for (int64_t n = 0; n < 17; ++n) {
    const int64_t entry = n < 15 ? n : n - 13;  // hs is cs, lo is cc
    char* text = CopyText(stem, n < 15 ? ArmCondSuffix[n] : n == 15 ? "hs" : "lo");
    if (text == nullptr) {
      NoMemory("condition variants");
      return;
    }
    RegisterAsmMnemonic(a, text, reinterpret_cast<AsmMnemonic*>(&entries[entry]));
  }
}

std::string KeyName(char letter, int n, const char* tail = "") {
  std::string k(1, letter);
  k += static_cast<char>('0' + n);
  k += tail;
  return k;
}

void AddForm(TAsmBinZAV* a, const IniSection& s) {
  const IniKey* name = FindKey(s, "name");
  if (name == nullptr) return;
  AsmMnemonic* m = MnemonicOf(a, name->value);
  if (m == nullptr) return;
  auto* f = static_cast<ArmCmd*>(AllocSFill(sizeof(ArmCmd), 0));
  if (f == nullptr) {
    NoMemory("forms");
    return;
  }
  for (int i = 0; i < kMaxSlots; ++i) {
    f->Kind[i] = ArmNone;
    f->Const[i][0] = -1;
  }
  f->CondBegin = f->CondEnd = -1;
  f->Next = m->FirstForm.Arm;
  m->FirstForm.Arm = f;
  if (FindKey(s, "condb") != nullptr) {
    f->CondBegin = KeyNumber(s, "condb");
    f->CondEnd = KeyNumber(s, "conde");
  }
  for (int n = 1; n <= kMaxSlots; ++n) {
    const IniKey* kind = FindKey(s, KeyName('i', n));
    if (kind == nullptr) break;
    f->Kind[n - 1] = KindOfWord(kind->value);
    f->Field[n - 1][0] = KeyNumber(s, KeyName('i', n, "b"));
    f->Field[n - 1][1] = KeyNumber(s, KeyName('i', n, "e"));
  }
  for (int n = 1; n <= kMaxSlots; ++n) {
    const IniKey* value = FindKey(s, KeyName('r', n));
    if (value == nullptr) break;
    f->Const[n - 1][0] = KeyNumber(s, KeyName('r', n, "b"));
    f->Const[n - 1][1] = KeyNumber(s, KeyName('r', n, "e"));
    f->Const[n - 1][2] = IniNumber(value->value);
  }
  if (f->CondBegin != -1 && m->CondTable == nullptr) AddConditions(a, m);
}

}  // namespace

void LoadArmTable(TAsmBinZAV* a) {
  const bool kind7 = a->target == 7;
  char* path = CombinePath(ExeDirText(), kind7 ? "./Asm/instruc7.txt" : "./Asm/instruc8.txt");
  int64_t size = 0;
  char* text = path != nullptr ? ReadFileToBuf(path, &size) : nullptr;
  if (path != nullptr) PgFreeSized(path);
  if (text == nullptr) {
    path = CombinePath(ExeDirText(), kind7 ? "..//Asm//instruc7.txt" : "..//Asm//instruc8.txt");
    text = path != nullptr ? ReadFileToBuf(path, &size) : nullptr;
    if (path != nullptr) PgFreeSized(path);
  }
  ArmTableName = kind7 ? "instruc7.txt" : "instruc8.txt";
  if (text == nullptr) {
    platform_fprintf(platform_stderr,
                     "[ASM] ARM instruction table not found next to the engine (Asm/instruc%d.txt): "
                     "an asm(ARM64) block will not compile\n",
                     kind7 ? 7 : 8);
    ArmTableLoaded = 0;
    return;
  }
  ArmTableLoaded = 1;
  const size_t length = size > 0 ? static_cast<size_t>(size) - 1 : 0;
  for (const IniSection& s : ParseIni(std::string_view(text, strnlen(text, length)))) AddForm(a, s);
  FreeBlock(text);
}

}  // namespace zav
