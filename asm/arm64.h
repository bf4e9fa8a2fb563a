// The ARM side of the instruction encoders (part of asm/asm.h).
//
// The ARM instruction forms are data: Asm/instruc8.txt (AArch64) and
// Asm/instruc7.txt (32-bit ARM) beside the engine, INI text with one section
// per form, read by LoadArmTable into ArmCmd forms under one AsmMnemonic per
// distinct mnemonic. EncodeArm64 matches an assembler instruction's typed
// operands (the six armKind/armValue slots) against those forms.
//
// The code generator's own ARM64 code does not use the table: LowerArm64Op
// writes a fixed sequence of words per operation and operand form, built
// with the Arm* emitters below. x16 and x17 are its scratch registers.
#pragma once

#include <cstdint>

namespace zav {

class TAsmBinZAV;
struct AsmMnemonic;

// ---------------------------------------------------------------------------
// The ARM instruction tables
// ---------------------------------------------------------------------------

// Operand kind codes shared by the assembler's operand parser and the
// table's kind words. Codes 2, 26, 27 and 34 occur on operands only, 28 to
// 32, 35 and 36 in forms only. A written immediate fits the forms of kinds
// 35 and 36 too: their field begins at imms (iNb), immr lies 6 bits above
// it and N 12 bits above, and iNe is the base-2 logarithm of the register's
// width (6 for an X form, 5 for a W form).
enum ArmOperandKind : int64_t {
  ArmNone = -1,
  ArmXReg = 1,       // "reg": x0..x30, xzr (sp is accepted here too)
  ArmVReg = 2,       // v registers; no form takes them
  ArmWReg = 3,       // "wreg"
  ArmShift = 5,      // "hw": lsl #0, #16, #32, #48
  ArmImm = 7,        // "imm"
  ArmMem = 20,       // "mem": base and 12-bit unsigned scaled offset
  ArmLabel = 23,     // "label"
  ArmDReg = 24,      // "dreg"
  ArmSp = 25,        // "sp"
  ArmMemPre = 26,    // a pre-indexed operand
  ArmMemPost = 27,   // a post-indexed operand
  ArmMem7 = 28,      // "mem7": 7-bit signed scaled offset
  ArmMem7Pre = 29,   // "mem7pre"
  ArmMem7Post = 30,  // "mem7post"
  ArmMem9Pre = 31,   // "mem9pre": 9-bit signed offset
  ArmMem9Post = 32,  // "mem9post"
  ArmTpidr = 33,     // "tpidr": tpidr_el0
  ArmCond = 34,      // a condition written as the last operand (csel x0, x1, x2, eq); operands only
  ArmBitmask = 35,   // "bitmask": an immediate as N:immr:imms; forms only
  ArmLslAmount = 36, // "lslimm": the shift of lsl #n as ubfm's immr:imms; forms only
};

// One ARM instruction form: one section of the table. A new form has all
// kinds, constant-field begins and both condition bits at -1.
struct ArmCmd {
  int64_t Kind[6];         // ArmOperandKind of operands 1 to 6, -1 none
  int64_t Field[6][2];     // begin and end bit of each operand's field
  int64_t Const[6][3];     // begin, end, value of each constant field; begin -1 ends
  int64_t CondBegin;       // the condition-code field, -1 none
  int64_t CondEnd;
  ArmCmd* Next;            // the next (older) form of the same mnemonic
};
static_assert(sizeof(ArmCmd) == (6 + 12 + 18 + 2) * 8 + 8);

// One condition variant of a conditional mnemonic (15 in a block): the
// keyword payload of the mnemonic followed by the condition's suffix.
struct ArmCondForm {
  int64_t Marker;          // -1: not an AsmMnemonic, whose first word is its name
  int64_t Code;            // 0 eq ... 14 al
  AsmMnemonic* Mnemonic;
};
static_assert(sizeof(ArmCondForm) == 24);

// The condition suffixes by code.
extern const char* const ArmCondSuffix[15];

// The code of a condition name (eq ... al, hs for cs, lo for cc; any
// case) of length bytes, -1 for any other word.
int64_t ArmConditionCode(const char* word, uint64_t length);

// The file name of the ARM table in use ("instruc8.txt" from start-up, then
// the last table LoadArmTable chose) and whether that load read a table.
extern const char* ArmTableName;
extern int64_t ArmTableLoaded;
// Back to the start-up name.
void InitArmTableName();

// Reads the target's table (table kind 7: instruc7.txt, every other kind
// instruc8.txt) from Asm/ beside the engine, else from ../Asm/, and adds
// its mnemonics and forms to the object's list, registering the mnemonics
// and their condition variants as keywords. A missing table is reported on
// standard error and leaves the list as it was.
void LoadArmTable(TAsmBinZAV* a);

// Encodes one ARM assembler instruction from the operand slots: record is
// the mnemonic's AsmMnemonic or one of its ArmCondForm entries. 1: the word
// is at outPtr (byteCount 4, locCounter 4 further, slots empty); 2: nothing
// written, reported through AsmError unless the mnemonic has no forms.
[[nodiscard]] int64_t EncodeArm64(TAsmBinZAV* a, AsmMnemonic* record);

// ---------------------------------------------------------------------------
// ARM64 words of the code generator's requests
// ---------------------------------------------------------------------------

// The ARM64 register of a generator register number: 1-8 and 21-28 as the
// x86-64 registers map (rax x0, rcx x1, rdx x2, rbx x19, rsp sp, rbp x29,
// rsi x3, rdi x4, r8-r10 x5-x7, r11 x9, r12-r15 x20-x23), 64 + n as xn,
// any other number x0.
int64_t ArmRegOf(int64_t number);
// Appends the word at outPtr + byteCount; the new byte count.
int64_t ArmPutWord(TAsmBinZAV* a, uint32_t word);
// rd = value (wide: 64-bit): movz of the lowest 16 bits, movk of every other
// nonzero piece.
void ArmEmitMovImm(TAsmBinZAV* a, int64_t rd, uint64_t value, int64_t wide);
// rd = rn + amount (or - amount): one add/sub immediate word when it fits,
// else the amount through x17. Register 31 is sp for rd and rn.
void ArmEmitAddSubImm(TAsmBinZAV* a, int64_t rd, int64_t rn, uint64_t amount, int64_t subtract,
                      int64_t wide);
// Loads (load nonzero) or stores rt at rn + offset, size 8, 16, 32 or 64
// bits (64 and more: 64; others below 64: 32); 8 and 16 bits zero-extend.
void ArmEmitLoadStore(TAsmBinZAV* a, int64_t rt, int64_t rn, int64_t offset, int64_t load,
                      int64_t size);

// Lowers the request for operation op to ARM64 words at outPtr. 1: lowered
// (byteCount bytes, the request cleared); 2: the operation or its operand
// form has none (nothing written, the operands reset, the request kept).
[[nodiscard]] int64_t LowerArm64Op(TAsmBinZAV* a, int64_t op);

}  // namespace zav
