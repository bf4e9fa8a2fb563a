// The start-up of the assembler object: its expression parser, its owner,
// contexts, keywords and hooks on the compiler's scanner record, and the
// instruction table of the target. The keyword set is chosen once, by the
// target at start-up: x86-64 (target 0) or ARM64.
#include <new>

#include "asm/detail/handlers.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

const AsmKeyword kAsmKeywordsBoth[41] = {
    {"[", &OnAsmLeftSBracket},
    {"]", &OnAsmRightSBracket},
    {"(", &OnAsmLeftRBracket},
    {")", &OnAsmRightRBracket},
    {",", &OnAsmComma},
    {"qword", &OnAsmQwordSize},
    {"dword", &OnAsmDwordSize},
    {"word", &OnAsmWordSize},
    {"byte", &OnAsmByteSize},
    {"ptr", &OnAsmPtr},
    {"org", &OnAsmOrg},
    {"end", &OnAsmEnd},
    {"proc", &OnAsmProc},
    {"endp", &OnAsmEndp},
    {"near", &OnAsmNear},
    {"short", &OnAsmShort},
    {"db", &OnAsmDb},
    {"dw", &OnAsmDw},
    {"dd", &OnAsmDd},
    {"dq", &OnAsmDq},
    {"dup", &OnAsmDup},
    {"use16", &OnAsmUse16},
    {"use32", &OnAsmUse32},
    {"offset", &OnAsmOffset},
    {"~", &OnAsmTilda},
    {"*", &OnAsmMul},
    {"/", &OnAsmDiv},
    {"//", &OnAsmLineComment},
    {"%", &OnAsmMod},
    {"+", &OnAsmPlus},
    {"-", &OnAsmMinus},
    {"<", &OnAsmLess},
    {">", &OnAsmMore},
    {"&", &OnAsmSignAnd},
    {"^", &OnAsmExOr},
    {"|", &OnAsmOr},
    {"\'", &OnAsmQuote},
    {"$", &OnAsmDollar},
    {";", &OnAsmSemicolon},
    {":", &OnAsmColon},
    {".", &OnAsmPoint},
};

const char* const AsmRepPrefixNames[6] = {"ins", "outs", "movs", "lods", "stos", ""};
const char* const AsmRepeRepnePrefixNames[3] = {"cmps", "scas", ""};

namespace {

// x86 register keywords: the payload is the size class (0x800 8-bit, 0x1000
// 16-bit, 0x2000 32-bit, 0x4000 64-bit) plus the number in the encoding
// order; r8 to r15 are 0x14 to 0x1B (20 to 27).
const char* const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const kReg64[8] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
const char* const kRegExt[8] = {"r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kSegRegs[6] = {"CS", "SS", "DS", "ES", "FS", "GS"};
const char* const kCtrlRegs[4] = {"CR0", "CR2", "CR3", "CR4"};
const uint64_t kCtrlCodes[4] = {0, 2, 3, 4};
const char* const kDebugRegs[8] = {"DR0", "DR1", "DR2", "DR3", "DR4", "DR5", "DR6", "DR7"};
const char* const kMmxRegs[8] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
const char* const kXmmRegs[8] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"};

// ARM64 register names of fixed tables.
const char* const kArmX[31] = {
    "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
    "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
    "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
const char* const kArmW[31] = {
    "w0",  "w1",  "w2",  "w3",  "w4",  "w5",  "w6",  "w7",  "w8",  "w9",  "w10",
    "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20", "w21",
    "w22", "w23", "w24", "w25", "w26", "w27", "w28", "w29", "w30"};
const char* const kArmD[32] = {
    "d0",  "d1",  "d2",  "d3",  "d4",  "d5",  "d6",  "d7",  "d8",  "d9",  "d10",
    "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21",
    "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31"};

// One keyword of the assembler's owner; the node, or null (reported) when no
// memory was left for it.
IrpNode* Keyword(TAsmBinZAV* a, const char* text, ScanHandler handler, uint64_t payload = 0) {
  IrpNode* node = AddIrp(a->syntax, text, handler, a->owner);
  if (node == nullptr) {
    platform_eprintf("[ASM] no memory for the keyword \"%s\"\n", text);
    return nullptr;
  }
  node->payload = payload;
  return node;
}

void CommentKeyword(TAsmBinZAV* a, const char* text, ScanHandler handler) {
  if (AddCommentIrp(a->syntax, text, handler, a->owner) == nullptr) {
    platform_eprintf("[ASM] no memory for the keyword \"%s\"\n", text);
  }
}

void CheckHook(const IrpNode* node, const char* what) {
  if (node == nullptr) platform_eprintf("[ASM] no memory for the %s hook\n", what);
}

// The x86 set: line ends, numbers, then the registers grouped by number
// (al, ax, eax, then cl, cx, ecx ...), the 64-bit registers, segment
// registers, the REP prefixes, far, control, debug, MMX and XMM registers
// and ST.
void RegisterX86Set(TAsmBinZAV* a) {
  Keyword(a, "\r", &OnAsmLineEnd);
  Keyword(a, "\n", &OnAsmLineEnd);
  CheckHook(AddChifrIrp(a->syntax, &OnAsmNumber, a->owner), "number");
  for (uint64_t n = 0; n < 8; ++n) {
    Keyword(a, kReg8[n], &OnAsmGpReg, 0x800 + n);
    Keyword(a, kReg16[n], &OnAsmGpReg, 0x1000 + n);
    Keyword(a, kReg32[n], &OnAsmGpReg, 0x2000 + n);
  }
  for (uint64_t n = 0; n < 8; ++n) Keyword(a, kReg64[n], &OnAsmGpReg, 0x4000 + n);
  for (uint64_t n = 0; n < 8; ++n) Keyword(a, kRegExt[n], &OnAsmGpReg, 0x4014 + n);
  for (uint64_t n = 0; n < 6; ++n) Keyword(a, kSegRegs[n], &OnAsmSegReg, n);
  Keyword(a, "REP", &OnAsmRep);
  Keyword(a, "REPE", &OnAsmRepe);
  Keyword(a, "REPZ", &OnAsmRepe);
  Keyword(a, "REPNE", &OnAsmRepne);
  Keyword(a, "REPNZ", &OnAsmRepne);
  Keyword(a, "far", &OnAsmFar);
  for (int n = 0; n < 4; ++n) Keyword(a, kCtrlRegs[n], &OnAsmCtrlReg, kCtrlCodes[n]);
  for (uint64_t n = 0; n < 8; ++n) Keyword(a, kDebugRegs[n], &OnAsmDebugReg, n);
  for (uint64_t n = 0; n < 8; ++n) Keyword(a, kMmxRegs[n], &OnAsmMmxReg, n);
  for (uint64_t n = 0; n < 8; ++n) Keyword(a, kXmmRegs[n], &OnAsmXmmReg, n);
  Keyword(a, "ST", &OnAsmFpuST);
}

// The ARM set: line ends, "#", numbers, x and w registers alternately by
// number, d registers, the special registers and marks, then the names
// "r%d" and "v%d" made here (they live as long as the scanner record).
void RegisterArmSet(TAsmBinZAV* a) {
  Keyword(a, "\r", &OnArmLineEnd);
  Keyword(a, "\n", &OnArmLineEnd);
  Keyword(a, "#", &OnArmHash);
  CheckHook(AddChifrIrp(a->syntax, &OnArmNumber, a->owner), "number");
  for (uint64_t n = 0; n < 31; ++n) {
    Keyword(a, kArmX[n], &OnArmXReg, n);
    Keyword(a, kArmW[n], &OnArmWReg, n);
  }
  for (uint64_t n = 0; n < 32; ++n) Keyword(a, kArmD[n], &OnArmDReg, n);
  Keyword(a, "sp", &OnArmSp, 31);
  Keyword(a, "tpidr_el0", &OnArmTpidr, 0);
  Keyword(a, "xzr", &OnArmXReg, 31);
  Keyword(a, "wzr", &OnArmWReg, 31);
  Keyword(a, "lr", &OnArmXReg, 30);
  Keyword(a, "fp", &OnArmXReg, 29);
  Keyword(a, "lsl", &OnArmLsl);
  Keyword(a, "!", &OnArmBang);
  constexpr int kNameBytes = 4;  // "r30" and "v31" with their NUL
  char* names = static_cast<char*>(AllocSFill((31 + 32) * kNameBytes, 0));
  if (names == nullptr) {
    platform_eprintf("[ASM] no memory for the ARM register names\n");
    return;
  }
  for (uint64_t n = 0; n < 31; ++n) {
    char* name = names + n * kNameBytes;
    PrintfToString(name, "r%d", n);
    Keyword(a, name, &OnArmXReg, n);
  }
  for (uint64_t n = 0; n < 32; ++n) {
    char* name = names + (31 + n) * kNameBytes;
    PrintfToString(name, "v%d", n);
    Keyword(a, name, &OnArmVReg, n);
  }
}

}  // namespace

void RegisterAsmMnemonic(TAsmBinZAV* a, const char* text, AsmMnemonic* record) {
  if (a->syntax == nullptr) return;
  Keyword(a, text, &OnAsmCommand, reinterpret_cast<uint64_t>(record));
}

// In this order: the expression parser in a page of its own, the prefix
// lists (constant here), the instruction buffer, the 34 contexts, the
// owner, the state between instructions, the keywords and hooks of both
// sets, those of the target's set, the instruction table, and the
// assembler's owner selected with its keyword comparison case-insensitive.
// An object without a scanner record gets its parser, buffer and table but
// no contexts, owner or keywords.
int64_t TAsmBinZAV::Init() {
  void* page = PgMemoryAlloc(1);
  parser = new (page) TAsmParser();

  instrBuf = static_cast<uint8_t*>(AllocSFill(kAsmInstrBufSize, 0));
  if (instrBuf == nullptr) platform_eprintf("[ASM] no memory for the instruction buffer\n");
  if (outPtr == nullptr) outPtr = instrBuf;
  regA = baseCode = indexCode = scale = regB = -1;
  segOverride = 0xFF;
  // A table that loads nothing leaves every instruction refused, which each
  // emit reports (a missing x86 table ends the process in its loader).
  if (syntax == nullptr) {
    (void)LoadInstructionTables(this);
    procScopes = 1;
    b32 = 1;
    return 0;
  }

  for (int i = 0; i < kAsmContextCount; ++i) contexts[i] = CreateContext(syntax);
  owner = AddOwner(syntax, this);
  if (owner == 0) platform_eprintf("[ASM] no memory for the assembler's scanner owner\n");

  syntax->caseInsensitive = 1;

  for (const AsmKeyword& k : kAsmKeywordsBoth) Keyword(this, k.text, k.handler);
  CheckHook(AddNoIrpIrp(syntax, &OnAsmName, owner), "word");
  CommentKeyword(this, "\r", &OnAsmCommentLineEnd);
  CommentKeyword(this, "\n", &OnAsmCommentLineEnd);
  CommentKeyword(this, "'", &OnAsmQuote);
  CheckHook(AddWordHook(syntax, &OnAsmLabelName, owner), "label");

  if (target == 0) {
    RegisterX86Set(this);
  } else {
    RegisterArmSet(this);
  }
  (void)LoadInstructionTables(this);  // as above: an empty table refuses every instruction

  SelectOwner(syntax, owner);
  procScopes = 1;
  b32 = 1;
  syntax->caseInsensitive = 1;
  return 0;
}

}  // namespace zav
