// What stayed unresolved: one line per name with its references and the
// inputs that refer to it; under ZAV_LINK_STRICT the check of every name
// against an allow-list; in x86-64 links a trap stub per name after the
// merged code, to which every recorded site is pointed, so that a call of
// a missing function prints "unresolved import <name>" and ends the
// process with status 127. The register is released in every link.
#include "link/linker/foreign_thunks.h"
#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/link_io.h"
#include "platform/net.h"

namespace zav::link {
namespace {

constexpr uint64_t kMaskInputs = 64;
constexpr uint64_t kStubNameAt = 18;
constexpr uint64_t kStubCallAt = 11;
constexpr uint64_t kStubAlign = 16;
constexpr uint8_t kInt3 = 0xCC;
constexpr uint8_t kNop = 0x90;
constexpr char kTrapTargetPrefix[] = "platform_unresolved_import$$";
constexpr uint64_t kTrapTargetPrefixBytes = sizeof kTrapTargetPrefix - 1;

uint64_t Align16(uint64_t v) { return (v + kStubAlign - 1) & ~(kStubAlign - 1); }

const char* NameOf(const LinkState& s, const UnresolvedName& n) { return LinkStateName(s, n.nameOffset); }

// The bytes before the first "$$" (or before the end).
uint64_t BaseLength(const char* name) {
  uint64_t n = 0;
  while (name[n] != 0 && !(name[n] == '$' && name[n + 1] == '$')) ++n;
  return n;
}

// The input's path after its last '/', without a final ".sbin".
void SayInputName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/') base = p + 1;
  }
  uint64_t n = LinkStrLen(base);
  if (n > 5 && LinkStrCmp(base + n - 5, ".sbin") == 0) n -= 5;
  LinkSay(" %.*s", static_cast<int>(n), base);
}

void Report(const LinkState& s) {
  uint32_t total = 0;
  for (uint64_t i = 0; i < s.unresolvedNameCount; ++i) total += s.unresolvedNames[i].refCount;
  LinkSay("LinkSbinModules: %d unresolved symbols, %u references%s:\n", static_cast<int>(s.unresolvedNameCount), total,
          s.arch == kSbinArchArm64 ? "" : " (each bound to a trap stub: \"unresolved import <name>\", exit 127)");
  for (uint64_t i = 0; i < s.unresolvedNameCount; ++i) {
    const UnresolvedName& n = s.unresolvedNames[i];
    LinkSay("  %-60s refs=%-4u from:", NameOf(s, n), n.refCount);
    for (int64_t k = 0; k < s.inputCount && static_cast<uint64_t>(k) < kMaskInputs; ++k) {
      if ((n.moduleMask >> k & 1) != 0) SayInputName(s.inputPaths[k]);
    }
    LinkSay("\n");
  }
}

// The allow-list file whole, ended by a line feed and a 0 byte; null when
// it cannot be opened or its buffer not had.
char* ReadAllowList(const char* path) {
  const int64_t file = LinkFOpen(path, 0);
  if (file == 0) return nullptr;
  (void)LinkFSeek(file, 0, 2);
  const int64_t size = LinkFTell(file);
  (void)LinkFSeek(file, 0, 0);
  const uint64_t n = size > 0 ? static_cast<uint64_t>(size) : 0;
  auto* text = static_cast<char*>(LinkAlloc(n + 2));
  if (text != nullptr) {
    const uint64_t got = LinkFRead(text, 1, n, file);
    text[got] = '\n';
    text[got + 1] = 0;
  }
  (void)LinkFClose(file);
  return text;
}

// A line not beginning with '#' whose entry (up to a space, tab, carriage
// return or the line's end) is the name's base name.
bool Allowed(const char* list, const char* name) {
  const uint64_t b = BaseLength(name);
  const char* line = list;
  while (*line != 0) {
    uint64_t end = 0;
    while (line[end] != 0 && line[end] != '\n') ++end;
    if (line[0] != '#') {
      uint64_t entry = 0;
      while (entry < end && line[entry] != ' ' && line[entry] != '\t' && line[entry] != '\r') ++entry;
      if (b > 0 && entry == b && LinkStrNCmp(line, name, b) == 0) return true;
    }
    line += line[end] == '\n' ? end + 1 : end;
  }
  return false;
}

bool CheckAllowList(const LinkState& s, const char* path) {
  char* list = ReadAllowList(path);
  if (list == nullptr) {
    LinkSay("LinkSbinModules: ERROR ZAV_LINK_STRICT: cannot read the allow-list %s\n", path);
    return false;
  }
  int refused = 0;
  for (uint64_t i = 0; i < s.unresolvedNameCount; ++i) {
    const char* name = NameOf(s, s.unresolvedNames[i]);
    if (Allowed(list, name)) continue;
    LinkSay("LinkSbinModules: ERROR unresolved import NOT in the allow-list: %.*s\n",
            static_cast<int>(BaseLength(name)), name);
    ++refused;
  }
  LinkFree(list);
  if (refused > 0) {
    LinkSay("LinkSbinModules: FATAL %d unresolved import(s) outside the allow-list %s: link failed\n", refused,
            path);
    return false;
  }
  LinkSay("LinkSbinModules: ZAV_LINK_STRICT: all %d unresolved imports are in the allow-list\n",
          static_cast<int>(s.unresolvedNameCount));
  return true;
}

// The code offset of the runtime's platform_unresolved_import, or -1.
int64_t FindTrapTarget(const LinkState& s) {
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    if (sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode && sym.visibility == kSbinGlobal &&
        LinkStrNCmp(LinkStateName(s, sym.name), kTrapTargetPrefix, kTrapTargetPrefixBytes) == 0) {
      return static_cast<int64_t>(sym.value);
    }
  }
  return -1;
}

uint64_t StubBytes(const char* name) { return Align16(kStubNameAt + LinkStrLen(name) + 1); }

// sub rsp, 8; lea rdi, [rip + 7]; call the target (or five nops); ud2;
// the name; int3 up to the stub's end.
void WriteStub(uint8_t* code, uint64_t at, const char* name, int64_t target) {
  static constexpr uint8_t kHead[] = {0x48, 0x83, 0xEC, 0x08, 0x48, 0x8D, 0x3D, 0x07, 0x00, 0x00, 0x00};
  LinkMemCpy(code + at, kHead, sizeof kHead);
  if (target >= 0) {
    code[at + kStubCallAt] = 0xE8;
    SbinPut32(code, at + kStubCallAt + 1, static_cast<uint64_t>(target) - (at + kStubCallAt + 5));
  } else {
    LinkMemSet(code + at + kStubCallAt, kNop, 5);
  }
  code[at + 16] = 0x0F;
  code[at + 17] = 0x0B;
  const uint64_t n = LinkStrLen(name);
  LinkMemCpy(code + at + kStubNameAt, name, n + 1);
  const uint64_t end = StubBytes(name);
  LinkMemSet(code + at + kStubNameAt + n + 1, kInt3, end - (kStubNameAt + n + 1));
}

// Points one recorded site at its name's stub; a site outside its section
// (as the code stood before the stubs) is left alone.
void BindSite(LinkState* s, const UnresolvedSite& site, uint64_t codeBefore) {
  const uint64_t at = site.site;
  uint64_t stub = s->unresolvedNames[site.nameIndex].stubOffset;
  if (site.kind == kUnresolvedCodeField || site.kind == kUnresolvedPcrelField) {
    if (at + 4 > codeBefore) return;
    SbinPut32(s->code, at, site.kind == kUnresolvedCodeField ? stub : stub - (at + 4));
    return;
  }
  const bool slot = site.kind == kUnresolvedDataSlot || site.kind == kUnresolvedForeignSlot;
  if (!slot || s->data == nullptr || at + 8 > s->dataSize) return;
  if (site.kind == kUnresolvedForeignSlot) stub = MakeForeignEntryThunk(s->code, stub);
  SbinPut64(s->data, at, stub);
  AppendLinkReloc(s, static_cast<uint32_t>(at), kRelocCodeBase, 0, kSbinSectionData);
}

bool WriteTrapStubs(LinkState* s) {
  const int64_t target = FindTrapTarget(*s);
  const uint64_t codeBefore = s->codeSize;
  const uint64_t area = Align16(codeBefore);
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < s->unresolvedNameCount; ++i) bytes += StubBytes(NameOf(*s, s->unresolvedNames[i]));
  auto* code = static_cast<uint8_t*>(LinkRealloc(s->code, area + bytes));
  if (code == nullptr) {
    LinkNoMemory();
    return false;
  }
  s->code = code;
  LinkMemSet(code + codeBefore, kInt3, area - codeBefore);
  uint64_t cursor = area;
  for (uint64_t i = 0; i < s->unresolvedNameCount; ++i) {
    const char* name = NameOf(*s, s->unresolvedNames[i]);
    WriteStub(code, cursor, name, target);
    s->unresolvedNames[i].stubOffset = cursor;
    cursor += StubBytes(name);
  }
  uint64_t slots = 0;
  for (uint64_t k = 0; k < s->unresolvedSiteCount; ++k) {
    const uint32_t kind = s->unresolvedSites[k].kind;
    if (kind == kUnresolvedDataSlot || kind == kUnresolvedForeignSlot) ++slots;
  }
  if (slots > 0 && !GrowLinkRelocs(s, slots)) return false;
  const uint32_t thunksBefore = g_ForeignThunkState.thunkCount;
  for (uint64_t k = 0; k < s->unresolvedSiteCount; ++k) BindSite(s, s->unresolvedSites[k], codeBefore);
  const uint32_t made = g_ForeignThunkState.thunkCount - thunksBefore;
  if (made > 0 && g_ForeignThunkState.natTcSymbol >= 0) {
    if (!AppendForeignThunkRelocs(s, thunksBefore)) return false;
    LinkSay("LinkSbinModules: %u trap stubs of function-address slots entered through foreign-entry thunks\n", made);
  }
  s->codeSize = cursor;
  LinkSay("LinkSbinModules: %d trap stubs at code+0x%llx (%s)\n", static_cast<int>(s->unresolvedNameCount),
          static_cast<unsigned long long>(area),
          target >= 0 ? "platform_unresolved_import" : "no platform_unresolved_import in the link: ud2");
  // The report's first line promised exit 127; without the routine the run
  // stops on the ud2 instead, which the writer of the link should know.
  if (target < 0) {
    LinkSay("LinkSbinModules: a call of an unresolved name therefore stops the program on an invalid "
            "instruction (SIGILL, exit status 132), not with exit 127; link a module that defines "
            "void platform_unresolved_import(char* name) to print the name and exit 127\n");
  }
  return true;
}

bool WorkOnRegister(LinkState* s) {
  if (s->unresolvedNameCount == 0) return true;
  Report(*s);
  const char* allowList = platform_getenv("ZAV_LINK_STRICT");
  if (allowList != nullptr && allowList[0] != 0 && !CheckAllowList(*s, allowList)) return false;
  if (s->arch == kSbinArchArm64 || s->code == nullptr) return true;
  return WriteTrapStubs(s);
}

}  // namespace

bool LinkUnresolvedImports(LinkState* s) {
  const bool done = WorkOnRegister(s);
  if (s->unresolvedNames != nullptr) LinkFree(s->unresolvedNames);
  if (s->unresolvedSites != nullptr) LinkFree(s->unresolvedSites);
  s->unresolvedNames = nullptr;
  s->unresolvedSites = nullptr;
  return done;
}

}  // namespace zav::link
