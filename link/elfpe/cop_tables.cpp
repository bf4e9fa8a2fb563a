// The tables that a stand-alone image carries in place of an executive:
// the native routine block after the module code, the exec table and the
// AdvTable, and the names that bind module functions to exec-table words.
// Also the layout helper and the two slot-store encoders of the writer.
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"

namespace zav::elfpe {

using namespace zav::link;

uint64_t CodeToDataGap(uint64_t codeSize) {
  const uint64_t t = (codeSize + 256) % 4096;
  return 256 + (4096 - t) % 4096;
}

namespace {

uint64_t PutDisp32(uint8_t* b, uint64_t p, uint64_t value) {
  SbinPut32(b, p, value);
  return p + 4;
}

}  // namespace

uint64_t X64EmitStoreQword(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot) {
  buffer[p] = 0x4D;
  buffer[p + 1] = 0x89;
  buffer[p + 2] = modrm;
  return PutDisp32(buffer, p + 3, slot * 8);
}

uint64_t X64EmitStoreQwordSib(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot) {
  buffer[p] = 0x4D;
  buffer[p + 1] = 0x89;
  buffer[p + 2] = modrm;
  buffer[p + 3] = 0x24;
  return PutDisp32(buffer, p + 4, slot * 8);
}

namespace {

constexpr uint64_t kStackDataAllocator = 1;
constexpr uint64_t kEmptyRelease = 50;
constexpr uint64_t kWordCopier = 51;
constexpr uint64_t kBlockAllocator = 58;
constexpr uint64_t kBuiltinTrap = 104;

// The routines of the block, each at its fixed offset.
constexpr uint8_t kStackData[] = {
    0x49, 0x8B, 0x85, 0xB8, 0x02, 0x00, 0x00,  // mov rax, [r13+0x2B8]
    0x48, 0x89, 0xC2,                          // mov rdx, rax
    0x48, 0x01, 0xF2,                          // add rdx, rsi
    0x49, 0x89, 0x95, 0xB8, 0x02, 0x00, 0x00,  // mov [r13+0x2B8], rdx
    0x49, 0x89, 0x45, 0x18,                    // mov [r13+0x18], rax
    0x56, 0x57, 0x51,                          // push rsi, rdi, rcx
    0x4C, 0x89, 0xEE,                          // mov rsi, r13
    0x48, 0x89, 0xC7,                          // mov rdi, rax
    0x48, 0xC7, 0xC1, 0xD0, 0x02, 0x00, 0x00,  // mov rcx, 0x2D0
    0xF3, 0xA4,                                // rep movsb
    0x59, 0x5F, 0x5E,                          // pop rcx, rdi, rsi
    0x48, 0x89, 0xC5,                          // mov rbp, rax
    0xC3};
static_assert(sizeof kStackData == 49);
constexpr uint8_t kCopier[] = {0x48, 0x8B, 0x06, 0x48, 0x89, 0x07, 0xC3};
constexpr uint8_t kBlock[] = {
    0x49, 0x8B, 0x85, 0xB8, 0x02, 0x00, 0x00,  // mov rax, [r13+0x2B8]
    0x48, 0x89, 0xC2,                          // mov rdx, rax
    0x48, 0x81, 0xC2, 0x00, 0x10, 0x00, 0x00,  // add rdx, 0x1000
    0x49, 0x89, 0x95, 0xB8, 0x02, 0x00, 0x00,  // mov [r13+0x2B8], rdx
    0x49, 0x8B, 0x8D, 0xE8, 0x01, 0x00, 0x00,  // mov rcx, [r13+0x1E8]
    0x48, 0x89, 0x48, 0x10,                    // mov [rax+0x10], rcx
    0x48, 0x89, 0x07,                          // mov [rdi], rax
    0x48, 0x89, 0x47, 0xF8,                    // mov [rdi-8], rax
    0xC3};
static_assert(sizeof kBlock == 43);

struct OpName {
  const char* name;
  int op;
};
constexpr OpName kOps[] = {{"MulEq", 0}, {"DivEq", 1},   {"MinusEq", 2}, {"PlusEq", 3},  {"Eq", 4},
                           {"LogOr", 5}, {"LogAnd", 6},  {"Bior", 7},    {"Beor", 8},    {"And", 9},
                           {"NotEq", 10}, {"EqEq", 11},  {"MoreEq", 12}, {"NotMore", 13}, {"More", 14},
                           {"LessEq", 15}, {"NotLess", 16}, {"Less", 17}, {"RShift", 18}, {"LShift", 19},
                           {"Mod", 20},  {"UnNot", 21},  {"UnMinus", 22}, {"UnPlus", 23}, {"Inc", 24},
                           {"Dec", 25},  {"Dot", 26},    {"Cross", 27}};

// The bindable names in their fixed order; the typed ones spell op_type.
constexpr const char* kCopNames[] = {
    "ExecMulEq_I64_3", "ExecMulEq_COLOR", "ExecMulEq_FLOAT", "ExecMulEq_VARIANT", "ExecDivEq_I64_3",
    "ExecDivEq_COLOR", "ExecDivEq_FLOAT", "ExecDivEq_INT", "ExecDivEq_VARIANT", "ExecMinusEq_I64_3",
    "ExecMinusEq_COLOR", "ExecMinusEq_FLOAT", "ExecMinusEq_VARIANT", "ExecPlusEq_I64_3", "ExecPlusEq_COLOR",
    "ExecPlusEq_FLOAT", "ExecPlusEq_STRING", "ExecPlusEq_VARIANT", "ExecEq_I64_3", "ExecEq_COLOR",
    "ExecEq_INT64", "ExecEq_STRING", "ExecEq_VARIANT", "ExecLogOr_FLOAT", "ExecLogOr_INT64", "ExecLogOr_INT",
    "ExecLogOr_VARIANT", "ExecLogAnd_INT64", "ExecLogAnd_INT", "ExecLogAnd_VARIANT", "ExecBior_I64_3",
    "ExecBior_INT64", "ExecBior_INT", "ExecBior_VARIANT", "ExecBeor_I64_3", "ExecBeor_INT64", "ExecBeor_INT",
    "ExecBeor_VARIANT", "ExecAnd_I64_3", "ExecAnd_INT64", "ExecAnd_INT", "ExecAnd_VARIANT", "ExecNotEq_I64_3",
    "ExecNotEq_COLOR", "ExecNotEq_FLOAT", "ExecNotEq_INT", "ExecNotEq_STRING", "ExecNotEq_VARIANT",
    "ExecEqEq_I64_3", "ExecEqEq_COLOR", "ExecEqEq_FLOAT", "ExecEqEq_INT", "ExecEqEq_STRING", "ExecEqEq_VARIANT",
    "ExecMoreEq_FLOAT", "ExecMoreEq_INT", "ExecMoreEq_VARIANT", "ExecNotMore_FLOAT", "ExecNotMore_INT64",
    "ExecNotMore_INT", "ExecNotMore_VARIANT", "ExecMore_FLOAT", "ExecMore_VARIANT", "ExecLessEq_FLOAT",
    "ExecLessEq_INT", "ExecLessEq_VARIANT", "ExecNotLess_FLOAT", "ExecNotLess_INT64", "ExecNotLess_INT",
    "ExecNotLess_VARIANT", "ExecLess_FLOAT", "ExecLess_VARIANT", "ExecRShift_I64_3", "ExecRShift_INT64",
    "ExecRShift_INT", "ExecRShift_VARIANT", "ExecLShift_I64_3", "ExecLShift_INT64", "ExecLShift_INT",
    "ExecLShift_VARIANT", "ExecMod_I64_3", "ExecMod_COLOR", "ExecMod_FLOAT", "ExecMod_INT64", "ExecMod_INT",
    "ExecMod_VARIANT", "ExecUnNot_I64_3", "ExecUnNot_COLOR", "ExecUnNot_FLOAT", "ExecUnNot_INT64",
    "ExecUnNot_INT", "ExecUnNot_VARIANT", "ExecUnMinus_I64_3", "ExecUnMinus_COLOR", "ExecUnMinus_FLOAT",
    "ExecUnMinus_INT64", "ExecUnMinus_INT", "ExecUnMinus_VARIANT", "ExecUnPlus_I64_3", "ExecUnPlus_COLOR",
    "ExecUnPlus_FLOAT", "ExecUnPlus_INT64", "ExecUnPlus_INT", "ExecUnPlus_VARIANT", "ExecInc_I64_3",
    "ExecInc_COLOR", "ExecInc_FLOAT", "ExecInc_INT64", "ExecInc_INT", "ExecInc_VARIANT", "ExecDec_I64_3",
    "ExecDec_COLOR", "ExecDec_FLOAT", "ExecDec_INT64", "ExecDec_INT", "ExecDec_VARIANT", "Exec_Dot_I64_3",
    "Exec_Dot", "ExecDot_VARIANT", "ExecCross_I64_3", "Exec_Cross", "ExecCross_VARIANT", "COP_ExecMulEq_INT64",
    "COP_ExecMulEq_INT", "COP_ExecDivEq_INT64", "COP_ExecMinusEq_INT64", "COP_ExecMinusEq_INT",
    "COP_ExecPlusEq_INT64", "COP_ExecPlusEq_INT", "COP_ExecEq_INT", "COP_ExecEq_FLOAT", "COP_ExecNotEq_INT64",
    "COP_ExecEqEq_INT64", "COP_ExecMoreEq_INT64", "COP_ExecMore_INT64", "COP_ExecMore_INT",
    "COP_ExecLessEq_INT64", "COP_ExecLess_INT64", "COP_ExecLess_INT", "ExecLess_STRING", "ExecNotLess_STRING",
    "ExecLessEq_STRING", "ExecMore_STRING", "ExecNotMore_STRING", "ExecMoreEq_STRING", "AllocStackData",
    "FreeStackData", "COP_MemCopy", "COP_ZeroMem", "COP_StrCopy"};
static_assert(sizeof kCopNames / sizeof kCopNames[0] == 150);

struct ServiceName {
  const char* name;
  int64_t slot;
};
constexpr ServiceName kServices[] = {{"AllocStackData", 233}, {"FreeStackData", 232}, {"COP_MemCopy", 240},
                                     {"COP_ZeroMem", 253},    {"COP_StrCopy", 242}};

bool StartsWith(const char* s, uint64_t n, const char* prefix, uint64_t* rest) {
  const uint64_t k = LinkStrLen(prefix);
  if (k > n || LinkStrNCmp(s, prefix, k) != 0) return false;
  *rest = k;
  return true;
}

bool Same(const char* s, uint64_t n, const char* word) {
  return LinkStrLen(word) == n && LinkStrNCmp(s, word, n) == 0;
}

// The slot a listed name stands for: op and column from its spelling.
int64_t SlotOfListed(const char* name) {
  for (const ServiceName& s : kServices)
    if (LinkStrCmp(name, s.name) == 0) return s.slot;
  const uint64_t n = LinkStrLen(name);
  uint64_t at = 0;
  if (StartsWith(name, n, "COP_", &at)) name += at, at = 0;
  const uint64_t len = LinkStrLen(name);
  if (Same(name, len, "Exec_Dot")) return 1 + 8 * 26 + 2;
  if (Same(name, len, "Exec_Cross")) return 1 + 8 * 27 + 2;
  if (Same(name, len, "Exec_Dot_I64_3")) return 1 + 8 * 26;
  if (!StartsWith(name, len, "Exec", &at)) return -1;
  const char* body = name + at;
  const char* bar = LinkStrStr(body, "_");
  if (bar == nullptr) return -1;
  const auto opLength = static_cast<uint64_t>(bar - body);
  static const struct {
    const char* suffix;
    int column;
  } kColumns[] = {{"I64_3", 0}, {"COLOR", 1}, {"FLOAT", 3}, {"INT64", 4},
                  {"INT", 5},   {"STRING", 6}, {"VARIANT", 7}};
  for (const OpName& o : kOps) {
    if (!Same(body, opLength, o.name)) continue;
    for (const auto& c : kColumns)
      if (LinkStrCmp(bar + 1, c.suffix) == 0) return 1 + 8 * o.op + c.column;
  }
  return -1;
}

}  // namespace

int64_t CopSlotOfName(const char* name, uint64_t length) {
  for (const char* listed : kCopNames)
    if (Same(name, length, listed)) return SlotOfListed(listed);
  return -1;
}

const char* CopListedName(uint64_t index) {
  return index < sizeof kCopNames / sizeof kCopNames[0] ? kCopNames[index] : nullptr;
}

int64_t CopListedSlot(uint64_t index) {
  const char* name = CopListedName(index);
  return name != nullptr ? SlotOfListed(name) : -1;
}

void BuildRoutineBlock(uint8_t* block) {
  LinkMemSet(block, 0xC3, kRoutineBlockBytes);
  LinkMemCpy(block + kStackDataAllocator, kStackData, sizeof kStackData);
  LinkMemCpy(block + kWordCopier, kCopier, sizeof kCopier);
  LinkMemCpy(block + kBlockAllocator, kBlock, sizeof kBlock);
  block[kBuiltinTrap] = 0x0F;  // ud2
  block[kBuiltinTrap + 1] = 0x0B;
}

void BuildExecTable(uint64_t* words, uint64_t h, uint64_t x, uint64_t dataBase, uint64_t codeBase) {
  for (uint64_t i = 0; i < kExecTableWords; ++i) words[i] = h;
  words[1] = h + kBlockAllocator;
  words[225] = x + kExecTableWords * 8;
  words[228] = dataBase;
  words[230] = codeBase;
  words[232] = h + kEmptyRelease;
  words[233] = h + kStackDataAllocator;
  words[235] = 0;
  words[kBuiltinTableWord] = x + (kExecTableWords + kAdvTableWords) * 8;
}

void BuildAdvTable(uint64_t* words, uint64_t h) {
  for (uint64_t i = 0; i < kAdvTableWords; ++i) words[i] = h;
  words[1] = h + kBlockAllocator;
  words[15] = h + kBlockAllocator;
  words[6] = h + kWordCopier;
}

void BuildBuiltinTable(uint64_t* words, uint64_t h) {
  for (uint64_t i = 0; i < kBuiltinTableWords; ++i) words[i] = h + kBuiltinTrap;
}

}  // namespace zav::elfpe
