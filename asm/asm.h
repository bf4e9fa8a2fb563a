// The assembler object and the instruction encoders.
//
// The engine carries no instruction set in code: the x86-64 forms are read at
// start-up from Asm/instruc2.txt beside the executable (LoadX86Table), one
// AsmCmd per table line, chained under one AsmMnemonic per run of lines with
// the same mnemonic. Every mnemonic also becomes a keyword of the assembler
// language on the compiler's scanner record.
//
// Two roads lead to machine code:
//   - the code generators fill an x86-style instruction request (numOper,
//     the operand groups mem1/reg1/r1b/imm1 and mem2/reg2/r2b/imm2, bWP and
//     PtrSz, b32Op, outPtr) and call AsmEmit with an operation number of the
//     68-row AsmOpTable; operations 41 to 68 have fixed shapes and are
//     encoded directly (EncodeX86Direct), the others go through the request
//     reader (EncodeX86Op) to the table-driven encoder EncodeX86;
//   - the assembler language fills the encoder's operand state itself
//     (opA/opB, regA/regB, regSzA/regSzB, PtrSz, values, bAsm64 = 1) and the
//     compiler calls EncodeX86 with the mnemonic's record.
// Every encoder answers 1 (encoded: byteCount bytes at outPtr) or 2 (refused:
// byteCount 0, nothing written, the message reported through AsmError).
//
// Register numbers of a request: 1 to 8 are rax, rcx, rdx, rbx, rsp, rbp,
// rsi, rdi (and their narrow forms, xmm0 to xmm7 where an SSE register is
// meant), 21 to 28 are r8 to r15 (xmm8 to xmm15), 0 is none. The encoder's
// own register codes are the hardware codes 0 to 7 plus an extension flag;
// the assembler language may also hand r8 to r15 as codes 20 to 27, which
// EncodeX86 brings down itself.
//
// Names of the operand state and the assembler language: the parser's
// kind1/kind2 are opA/opB here, opReg1/opReg2 are regA/regB, regSize1/2 are
// regSzA/regSzB, sizeWordGiven/sizeWordBits are bWP/PtrSz, farGiven is bFar,
// prefixCode is repLock, selfRelative is bRel, operandCount is numOper,
// use32 is b32, baseReg/indexReg are baseCode/indexCode, value1/value2 with
// their flags are valA/bValA and valB/bImm, locationCounter is locCounter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/parse.h"

namespace zav {

struct ArmCmd;       // the ARM table's form record
struct AsmExprItem;
struct AsmLabel;
struct AsmFixup;
struct AsmCompilerServices;
class TAsmParser;
namespace x64 {
struct X86FormIndex;  // the x86 forms by mnemonic and operand kinds (asm/x64/form_index.cpp)
}

// ---------------------------------------------------------------------------
// Instruction table records
// ---------------------------------------------------------------------------

// Operand kinds of a form's slots (Op1Kind, Op2Kind) and of the operands of
// an instruction (opA, opB). 0 is an empty slot.
enum AsmOperandKind : int64_t {
  KindNone = 0,
  KindImm = 1,          // imm8, imm16, imm32, literal numbers
  KindRegMem = 2,       // r/m8, r/m16, r/m32; for an operand: memory
  KindReg = 3,          // r8, r16, r32 and the named al ... edx
  KindSegReg = 4,       // ES CS SS DS FS GS, sreg
  KindDebugReg = 5,     // DR0-DR7
  KindCtrlReg = 6,      // CR0 to CR4
  KindMmx = 7,          // mm
  KindMmxMem = 8,       // mm1, mm2, mm2/m64, mm/m64
  KindFpuReg = 9,       // ST(i)
  KindRel = 10,         // rel8, rel16, rel32, rel16/32
  KindFarMem = 11,      // m16:16, m16:32
  KindFarImm = 12,      // ptr16:16, ptr16:32
  KindRealMem = 13,     // m32real, m64real, m80real (matched against PtrSz)
  KindXmm = 14,         // xmm, xmm1, xmm2
  KindXmmMem = 15,      // xmm/m32 ... xmm2/m128
  KindMem = 16,         // m8 ... m128, m16int ... m80int
};

// One x86-64 instruction form: one line of the table. A new form is all
// zeros; the line's opcode bytes, suffixes and operand words fill it.
struct AsmCmd {
  int64_t OperandCount;   // operands counted on the line (0 to 3)
  int64_t OpcodeLength;   // opcode bytes in Opcode
  uint8_t Opcode[4];      // in table order
  uint8_t HasModRM;       // /r or /digit
  uint8_t RegIsDigit;     // the ModRM reg field is RegDigit
  uint8_t RegDigit;       // 0 to 7
  uint8_t HasFixedReg;    // an operand names one register (al, cl, dx, FS ...)
  uint8_t HasFixedImm;    // an operand is a literal number (the 1 of a shift)
  uint8_t FixedReg;       // that register's code (or the CR number)
  uint8_t Unusable;       // nonzero: never chosen (the loader never sets it)
  uint8_t Pad0[5];
  int64_t FixedRegSize;   // bits of a named general register
  int64_t Op1Size;        // size codes of slots 1 and 2 (bits; m16:16 1, m16:32 2)
  int64_t Op2Size;
  int64_t ImmSize;        // bits of the immediate (8, 16, 32), 0 none
  int64_t FixedImm;       // the literal number
  int64_t Op1Kind;        // AsmOperandKind of slots 1 and 2
  int64_t Op2Kind;
  int64_t RegInOpcode;    // 0 none; 1 register added to the last byte (+r); 2 ST(i) (+i)
  AsmCmd* PrevForm;       // neighbours in the mnemonic's chain, table order
  AsmCmd* NextForm;
  int64_t St0Position;    // 0 no ST(0); 1 ST(i),ST(0); 2 ST(0) first or alone
};

// One mnemonic with its chain of forms. The assembler object keeps all of
// them in one list (cmdList), newest first; the name comes first so that an
// ARM condition entry (first word -1) can be told from a record.
struct AsmMnemonic {
  char* Name;               // the record's own copy
  union {
    AsmCmd* X86;
    ArmCmd* Arm;
  } FirstForm;
  void* CondTable;          // ARM condition entries; empty for x86 mnemonics
  AsmCmd* LastForm;         // x86 only: the chain's last form
  AsmMnemonic* Prev;        // neighbours in the mnemonic list
  AsmMnemonic* Next;
};
static_assert(offsetof(AsmMnemonic, Name) == 0);

// ---------------------------------------------------------------------------
// The assembler object
// ---------------------------------------------------------------------------

// The emitted-bytes callback of the request path: (outPtr, byteCount, the
// compiler object), entered only while the object's listing flag is set.
using AsmListCallback = void (*)(uint8_t* bytes, int64_t count, void* compiler);

// Number of operations in AsmOpTable.
constexpr int64_t kAsmOpCount = 68;
// Bytes of the instruction scratch buffer that the start-up makes.
constexpr int64_t kAsmInstrBufSize = 400;
// Contexts that the start-up creates on the scanner record.
constexpr int kAsmContextCount = 34;

// The assembler object, one per compiler object: the loaded tables, the
// instruction request and the encoder's operand state, the target and the
// output. Words are signed 64-bit unless declared otherwise; a new object is
// all zeros (the compiler allocates it zero-filled) until Init.
class TAsmBinZAV {
 public:
  // ---- Owner and scanner -------------------------------------------------
  void* compiler;            // the owning compiler object; third argument of listCallback
  TSyntax* syntax;           // the compiler's scanner record (none: no keywords are made)
  uint64_t owner;            // the assembler's owner number on syntax

  // ---- The request of a code generator ----------------------------------
  int64_t mem1;              // operand 1 is memory
  int64_t wide1;             // operand 1's registers are r8-r15 (set by the reader)
  int64_t reg1;              // register, or memory base (0 none)
  int64_t r1b;               // memory index register (0 none)
  int64_t imm1;              // immediate, or displacement of a memory operand
  int64_t mem2;
  int64_t wide2;
  int64_t reg2;
  int64_t r2b;
  int64_t imm2;
  int64_t byteCount;         // bytes the last instruction produced
  AsmMnemonic* cmdList;      // the mnemonic list, newest first
  int64_t bWP;               // PtrSz applies
  int64_t bFar;              // the far form was asked for
  int64_t repLock;           // 0 none, 1 REP, 2 REPE, 3 REPNE, 4 LOCK
  uint8_t PtrSz;             // explicit operand size in bits
  int8_t x86Marker;          // -1 before every x86 instruction; read by nobody
  // 1: the owner's listing is on, and the bytes of every request the
  // request reader encodes (or suppresses) go to listCallback; 0: the
  // callback is not entered. The compiler sets it as its listing file opens.
  uint8_t listing;
  uint8_t Pad0[5];

  // ---- Encoder working state ---------------------------------------------
  // Written by the encoder between AsmResetOperands and the end of an
  // encoding; a caller that fills them itself (the assembler language) hands
  // them to EncodeX86, EncodeX86Memory or AsmEncodeRecord, which know that
  // the state is no longer the reset's.
  int64_t bAddr67;           // emit 0x67
  int64_t bOp66;             // emit 0x66
  int64_t bModRM;
  int64_t bSIB;
  int64_t bSeg;              // emit segByte
  int64_t b32;               // 1: 32-bit code mode (the default), 0: 16-bit
  uint8_t segByte;
  uint8_t Pad1[7];
  int64_t bVar;              // the memory operand is a direct variable address
  int64_t bRel;              // valA counts from the instruction's first byte
  int64_t opA;               // AsmOperandKind of operands A and B (1 imm, 2 mem, 3 reg ...)
  int64_t opB;
  int64_t baseCode;          // memory base code, -1 none
  int64_t indexCode;         // memory index code, -1 none
  int64_t scale;             // 1, 2, 4, 8; -1 none
  int64_t regA;              // register codes of register operands, -1 none
  int64_t regB;
  int64_t bValA;             // operand A carries valA
  int64_t clearedWordA;      // cleared by AsmResetOperands; read by nobody
  uint8_t dispSize;          // displacement bits chosen by EncodeX86Memory
  uint8_t Pad2[7];
  int64_t valA;
  int64_t bImm;              // operand B carries valB
  int64_t valB;
  uint8_t modReg;            // ModRM reg field, shifted left by 3
  uint8_t modRm;
  uint8_t modMod;            // 0x00, 0x40, 0x80 or 0xC0
  uint8_t sibByte;
  uint8_t Pad3[4];
  int64_t b32Op;             // 32-bit operation: no REX.W, 4-byte immediates
  int64_t bAsm64;            // the instruction comes from assembler source
  int64_t regSzA;            // register sizes of register operands (assembler language)
  int64_t regSzB;
  int64_t rexSize;           // operation size for REX.W in assembler mode
  int64_t bDisp32;           // every based memory operand takes a 32-bit displacement
  int64_t opSize;            // operation size in bits
  int64_t szA;               // operand sizes in bits
  int64_t szB;
  int64_t numOper;           // 0 to 2 from the code generators, 3 from the assembler language
  int64_t locCounter;        // advanced by every table-encoded x86 instruction
  uint8_t* outPtr;           // where the instruction's bytes go
  int64_t bSkip;             // emit nothing; the request is reset and reported done
  AsmListCallback listCallback;
  int64_t clearedWordB;      // cleared by AsmResetOperands; read by nobody
  int64_t target;            // 0 x86-64; 7 the 32-bit ARM table; any other the AArch64 table
  int64_t armKind[6];        // ARM operand slots, -1 free
  int64_t armValue[6];
  int64_t arm64Code;         // native ARM64 code: requests go to the ARM64 lowering

  // ---- Extended index registers ------------------------------------------
  int64_t wideIndex;         // the memory index register is r8-r15 (REX.X)
  uint8_t rexMemB;           // REX.B and REX.X of the memory operand, from EncodeX86Memory
  uint8_t rexMemX;
  uint8_t Pad4[6];

  // ---- Tables ---------------------------------------------------------------
  int64_t tableReport;       // nonzero: LoadX86Table prints its summary
  AsmMnemonic* opRecords[kAsmOpCount];  // AsmOpTable's records, found on first use
  x64::X86FormIndex* formIndex;         // built by the encoder on first use, dropped by a load
  void* tableBlocks;                    // the x86 loads' forms and records, in blocks of pages

  // ---- Assembler language (start-up) -------------------------------------
  uint8_t segOverride;       // pending segment override 0..5 (CS SS DS ES FS GS), 0xFF none
  uint8_t Pad5[7];
  int64_t procScopes;        // 1: every proc opens a scope in the label list
  uint8_t* instrBuf;         // 400 bytes: the current line's prefix, instruction and data bytes
  int64_t inlineCtx;         // the compiler's context of operand binding
  int64_t blockState;        // 2 inside an inline-assembler block after "{", 0 after "}" (the compiler's)
  uint64_t contexts[kAsmContextCount];  // the assembler's contexts (AsmContext order)
  TAsmParser* parser;        // the assembler's expression parser

  // ---- Assembler language: statements, data, labels, outputs -------------
  // The operand state of the language lives in the encoder's fields above
  // (the names in the file comment); these are the parser's own.
  const AsmCompilerServices* services;  // the compiler's side; null: the least forms
  int64_t memoryFlag;        // 1 once a memory operand was opened on the line
  int64_t bracketOpen;       // 1 between "[" and "]"
  int64_t lineFailed;        // 1 after an error on the line being read (2: a line that began
                             // with a name nothing defines, whose later errors stay silent)
  int64_t floatFlag;         // the data element just read was a floating value
  int64_t orgValue;          // the address that org gives to offset 0
  int64_t valueRef;          // 1 a defined label in the operand; 2 a forward reference
  int64_t curSize;           // bits of the current operand; inside brackets the address size
  int64_t prevSize;          // bits of the operand before it
  int64_t exprLevel;         // parenthesis nesting of the expression being read
  int64_t instructionSeen;   // 1 from the mnemonic of a single-line statement to its end
  int64_t asmOutput;         // file handle of the byte output; 0 none
  int64_t listFile;          // file handle of the listing; 0 none
  uint64_t listStart;        // scan offset up to which the source is listed
  const char* leadingWord;   // the new name that began the line (in the source)
  int64_t leadingWordLength;
  AsmLabel* labelList;   // data labels and scope markers, newest first
  AsmLabel* procList;    // procedures, newest first
  AsmLabel* openProc;    // the procedure between proc and endp
  AsmFixup* fixupList;   // fixups waiting for a pass, newest first
  AsmFixup* labelRef;    // the expression fixup of forward references
  AsmFixup* jumpTarget;  // the line's jump target: a record of its own (name and line)

  // The start-up of the assembler object (needs syntax and target set): the
  // expression parser, the contexts, the owner, the keyword table and hooks,
  // then the instruction table of the target. Its result is not used.
  int64_t Init();
};
// The compiler gives the object one 16 KB page.
static_assert(sizeof(TAsmBinZAV) <= 16384);

// The contexts of the assembler language, in the order the start-up creates
// them; TAsmBinZAV::contexts holds their numbers.
enum AsmContext : int {
  AsmCtxOperands, AsmCtxJumpTarget, AsmCtxOperandEnd, AsmCtxOrgValue, AsmCtxRegister,
  AsmCtxNextOperand, AsmCtxDataItemEnd, AsmCtxMemory, AsmCtxExprOperator, AsmCtxUnarySign,
  AsmCtxDotDirective, AsmCtxPtr, AsmCtxSizeWord, AsmCtxLess, AsmCtxMore, AsmCtxLineName,
  AsmCtxDataDef, AsmCtxDataComma, AsmCtxFpuIndex, AsmCtxDup, AsmCtxDupList, AsmCtxDupValue,
  AsmCtxQuoted, AsmCtxFpuST, AsmCtxSegReg, AsmCtxRepPrefix, AsmCtxFar, AsmCtxOrg,
  AsmCtxAddressOf, AsmCtxFarPointer, AsmCtxIndexReg, AsmCtxScale, AsmCtxLineComment,
  AsmCtxArmImmediate,
};
static_assert(AsmCtxArmImmediate + 1 == kAsmContextCount);

// ---------------------------------------------------------------------------
// Operation table
// ---------------------------------------------------------------------------

// One row of AsmOpTable: the mnemonic and the class value that the x86
// encoder uses for REX.W and immediate widths (1 mov, 3 arithmetic and
// logic, 5 lea, 0 the rest).
struct AsmOpRow {
  const char* Mnemonic;
  int64_t Class;
};
// Rows 1 (mov) to 68 (int), indexed by operation number minus 1.
extern const AsmOpRow AsmOpTable[kAsmOpCount];

// Operation numbers that the code generators name.
enum AsmOp : int64_t {
  OpMov = 1, OpXor, OpAnd, OpNeg, OpAdd, OpSub, OpDiv, OpImul, OpIdiv, OpShl, OpShr, OpSal,
  OpSar, OpCdq, OpCall, OpLea, OpPush, OpPop, OpCmp, OpOr, OpTest, OpFld, OpFcomp, OpFnstsw,
  OpMovsb, OpMovsd, OpMul, OpPushad, OpPopad, OpStosd, OpMovzx, OpDec, OpInc, OpFstp, OpFsub,
  OpNot, OpFadd, OpFmul, OpFdiv, OpFucompp, OpJmp, OpRet, OpNop, OpMovsx, OpJe, OpJne, OpJl,
  OpJge, OpJle, OpJg, OpJa, OpJb, OpJae, OpJbe, OpXchg, OpCmove, OpCmovne, OpCmovl, OpCmovge,
  OpMovsdSse, OpAddsd, OpSubsd, OpMulsd, OpDivsd, OpUcomisd, OpCvtsi2sd, OpCvttsd2si, OpInt,
};
static_assert(OpInt == kAsmOpCount);

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// The code generator's single emit entry: encodes the request for operation
// op (1 to 68) at outPtr. 1 encoded (byteCount bytes), 2 refused.
[[nodiscard]] int64_t AsmEmit(TAsmBinZAV* a, int64_t op);
// A code generator's request as one record: the fields a caller of AsmEmit
// writes into the object first (the operand groups, the size words, bImm,
// the 32-bit operation, the shift count size szB, outPtr). szA, the code
// mode and the caller's prefix and mode flags stay the object's.
struct AsmRequestWords {
  int64_t numOper = 0;
  int64_t reg1 = 0, mem1 = 0, r1b = 0, imm1 = 0;
  int64_t reg2 = 0, mem2 = 0, r2b = 0, imm2 = 0;
  int64_t bWP = 0;
  uint8_t PtrSz = 0;
  int64_t b32Op = 0;
  int64_t szB = 0;
  int64_t bImm = 0;
  uint8_t* outPtr = nullptr;
};

// The part of a request's remembered shape that its own fields settle (the
// encoder adds the code mode, the operation's class, szA and the classes of
// the values), and the operation: lo 0 for a request that is never written
// from remembered bytes (an operation of the direct encoder, an immediate
// flag, a field outside the shape's ranges). The key stands for every field
// of the request but the values and the output place. Inline, so that a
// generator's site whose fields are constants has its key computed when
// the engine is compiled.
struct AsmRequestKey {
  uint64_t lo = 0, hi = 0;
};
// Shape bits: lo bit 0 set, numOper 1-2, reg1 3-7, mem1 8, r1b 9-13, reg2
// 14-18, mem2 19, r2b 20-24, bWP 25, b32Op 26 (the encoder's: b32 27,
// bDisp32 28, the class 29-31, the values' classes 32-43 and 44-55); hi
// PtrSz bits 0-7, szB 16-23 (the encoder's: szA 8-15). The key's hi holds
// the operation in bits 32-39.
constexpr uint64_t kAsmKeyShapeHi = 0xFFFFFF;
constexpr AsmRequestKey AsmRequestShapeOf(const AsmRequestWords& r) {
  using U = uint64_t;
  const U outside = (U(r.reg1) | U(r.r1b) | U(r.reg2) | U(r.r2b)) >> 5 |
                    (U(r.mem1) | U(r.mem2) | U(r.bWP) | U(r.b32Op)) >> 1 | U(r.szB) >> 8 |
                    U(r.bImm) | (U(r.numOper) > 2 ? 1 : 0);
  if (outside != 0) return {};
  return {1 | U(r.numOper) << 1 | U(r.reg1) << 3 | U(r.mem1) << 8 | U(r.r1b) << 9 |
              U(r.reg2) << 14 | U(r.mem2) << 19 | U(r.r2b) << 20 | U(r.bWP) << 25 |
              U(r.b32Op) << 26,
          U(r.PtrSz) | U(r.szB) << 16};
}
constexpr AsmRequestKey AsmRequestKeyOf(int64_t op, const AsmRequestWords& r) {
  if (op < OpMov || op >= OpJmp) return {};
  const AsmRequestKey shape = AsmRequestShapeOf(r);
  if (shape.lo == 0) return {};
  return {shape.lo, shape.hi | static_cast<uint64_t>(op) << 32};
}
// AsmEmit of a request as if its fields were written into the object
// first, with the same bytes, result, messages and state left behind: by
// its key (lo not 0), its values and its output place, or by its words. A
// shape written from remembered bytes never goes through the object's
// request fields.
[[nodiscard]] int64_t AsmEmitKeyed(TAsmBinZAV* a, AsmRequestKey key, int64_t imm1, int64_t imm2,
                                   uint8_t* out);
[[nodiscard]] int64_t AsmEmitWords(TAsmBinZAV* a, int64_t op, const AsmRequestWords& r);
[[gnu::always_inline]] inline int64_t AsmEmitRequest(TAsmBinZAV* a, int64_t op,
                                                     const AsmRequestWords& r) {
  const AsmRequestKey key = AsmRequestKeyOf(op, r);
  return key.lo != 0 ? AsmEmitKeyed(a, key, r.imm1, r.imm2, r.outPtr) : AsmEmitWords(a, op, r);
}
// mov qword [base + disp], value (base r8 to r15 but r12, disp not 0, the
// value a sign-extended doubleword) written straight at out, with the
// bytes, result and state the request (a size word of 32: full width)
// leaves when it is written from its remembered bytes (AsmEmitKeyed): over
// the reset state of the 64-bit addresses without a forced 32-bit
// displacement, nothing suppressed or asked for by the caller's flags.
// 0, with nothing written and nothing changed, for anything else: the
// caller hands the request over (AsmEmitRequest).
[[nodiscard]] int64_t AsmStoreImmAt(TAsmBinZAV* a, int64_t base, int64_t disp, int64_t value,
                                    uint8_t* out);
// A run of requests written once through the request road and kept as its
// bytes: written again straight from them, with the result and state the
// run's last request leaves from its remembered bytes (AsmEmitKeyed), while
// the assembler stands as it stood when the run was kept (the 64-bit
// addresses in the same mode, the same form index, each mnemonic's record
// with the same forms, the state reset, no listing or byte output). The
// run's requests must be constants (no value that differs between its
// sites) and their forms must have no SIB byte; either the last one has a
// ModRM byte (the ModRM mode it wrote is what the run leaves), or none of
// them has one (the run leaves the mode as it finds it).
struct AsmKeptRun {
  static constexpr uint64_t kBytes = 48;
  static constexpr uint64_t kOps = 2;
  uint8_t bytes[kBytes];
  uint8_t length;      // 0: nothing kept
  uint8_t lastLength;  // the last request's bytes
  uint8_t modMod;
  uint8_t opCount;
  uint8_t modRm;       // 1: the last form has a ModRM byte; 0: no form has one
  int64_t b32;
  int64_t bDisp32;
  const void* formIndex;
  struct Record {
    int64_t op;
    const AsmMnemonic* record;
    const char* name;
    const AsmCmd* first;
    const AsmCmd* last;
  } records[kOps];
};
// Whether the state lets a run be kept or written from its bytes (before
// the run and after it).
[[nodiscard]] bool AsmRunKeepable(const TAsmBinZAV* a);
// Keeps the length bytes at start that the requests of the mnemonics ops
// (opCount of them, at most kOps) wrote from a keepable state to a keepable
// state (modRm: the last form has a ModRM byte, else none has): false
// (nothing kept) where the state, the length or a record does not allow it.
bool AsmKeepRun(TAsmBinZAV* a, AsmKeptRun* run, const uint8_t* start, uint64_t length,
                const int64_t* ops, uint64_t opCount, bool modRm = true);
// Writes the kept run at out: its length, or 0 with nothing written and
// nothing changed (nothing kept, or the state no longer the kept one).
[[nodiscard]] uint64_t AsmWriteKeptRun(TAsmBinZAV* a, const AsmKeptRun& run, uint8_t* out);
// Clears the per-instruction state before the next instruction (not the
// request groups, the output or the last length). 0.
int64_t AsmResetOperands(TAsmBinZAV* a);
// Assembles a parsed instruction by its mnemonic record in 64-bit assembler
// mode; results as AsmEmit.
[[nodiscard]] int64_t AsmEncodeRecord(TAsmBinZAV* a, AsmMnemonic* record);
// Loads the instruction table of the target (ARM when target is set).
[[nodiscard]] int64_t LoadInstructionTables(TAsmBinZAV* a);

// Reads Asm/instruc2.txt beside the engine into forms and mnemonic records
// and registers the mnemonics on the scanner record. A missing table, or
// one that yields no instruction, ends the process with status 1.
void LoadX86Table(TAsmBinZAV* a);
// Frees every form, record and name the loads made (AsmDestroy calls it).
void ReleaseX86Table(TAsmBinZAV* a);

// The table-driven x86-64 encoder: picks the first form of the record that
// fits the operand state and writes the instruction at outPtr.
[[nodiscard]] int64_t EncodeX86(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls);
// Settles ModRM mod and r/m, the SIB byte, the displacement size and the
// address-size prefix of the memory operand. 1, or 2 after an error.
[[nodiscard]] int64_t EncodeX86Memory(TAsmBinZAV* a);
// Encodes operations 41 to 68 without the table. 1 encoded; 2 for any other
// number (nothing written, no message) and for a request the operation has
// no encoding of (nothing written, reported through AsmError). Always
// resets the operands.
[[nodiscard]] int64_t EncodeX86Direct(TAsmBinZAV* a, int64_t op);
// The request reader: turns the request into the operand state, runs
// EncodeX86, clears the request and hands the bytes to listCallback when
// the listing is on.
[[nodiscard]] int64_t EncodeX86Op(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls);
// The 3-bit code of a 1-based register number (after r8-r15 came down by 20).
int64_t X86RegCode(TAsmBinZAV* a, int64_t number);

// Back to 32-bit x86 code without ARM state; nothing in the engine calls it.
int64_t AsmResetTarget(TAsmBinZAV* a);
// Gives the object's own memory block back; nothing in the engine calls it.
int64_t AsmDestroy(TAsmBinZAV* a);

// Reports through the scanner record's error and warning reporters.
int64_t AsmError(TAsmBinZAV* a, const char* message);
// The scanner's error report (SyntaxError) at the line of the instruction
// being read: the scanner counts a line end before the line's handlers
// run, and names the line after the one it stands in, so its plain report
// names the line after the instruction's. The report's text.
const char* AsmSyntaxError(TSyntax* record, const char* message);
// The scanner's warning (SyntaxWarning) at the line of the instruction
// being read: on a line end the scanner has counted, the line before.
const char* AsmSyntaxWarning(TSyntax* record, const char* message);
int64_t AsmWarning(TAsmBinZAV* a, const char* message);
// Reports an encoded instruction whose count bytes stand in instrBuf at
// the address: to the byte output and to the listing, each when its handle
// is set. Inline: every encoded instruction passes here, and an object
// without outputs (the compiler's) goes straight on.
void AsmListOutputs(TAsmBinZAV* a, int64_t count, int64_t address);
inline int64_t AsmListLine(TAsmBinZAV* a, int64_t count, int64_t address) {
  if (a->asmOutput != 0 || a->listFile != 0) AsmListOutputs(a, count, address);
  return 0;
}
// The address and byte columns of a listing line on the handle.
void ListBytes(TAsmBinZAV* a, int64_t handle, const uint8_t* bytes, int64_t count, int64_t address);
// Ends a listing line ("\r") and moves listStart to the scan offset; the
// new listStart.
uint64_t ListSourceText(TAsmBinZAV* a);
// Bytes to the byte output (when set); locCounter grows by count either
// way. The new locCounter.
int64_t AsmWriteBytes(TAsmBinZAV* a, const uint8_t* bytes, int64_t count);

// ---------------------------------------------------------------------------
// Labels and fixups of the assembler language
// ---------------------------------------------------------------------------

// A data label (state 1 to 4, the size code of its word), a procedure
// (state -1) or a scope marker (state -2, no name, no next record).
struct AsmLabel {
  char* name;          // owned, zero-terminated; none in a scope marker
  uint64_t offset;     // locCounter at the definition
  uint64_t size;       // procedures: locCounter at endp minus offset
  int64_t state;
  AsmLabel* savedList; // scope markers: the head of labelList when the scope opened
  AsmLabel* next;
};

// A name of an expression fixup that was not yet defined.
struct AsmNameRef {
  char* name;          // owned
  AsmNameRef* next;
  int64_t line;
  AsmExprItem* item;   // the value item that stands for the name (0 until resolved)
};

// A label fixup (a name, kind 2 one byte or 1 a word field) or an
// expression fixup (items and references, no name).
struct AsmFixup {
  char* name;             // owned; none in an expression fixup
  uint64_t fieldOffset;   // position in asmOutput of the field to patch
  AsmFixup* next;
  int64_t kind;
  int64_t line;
  AsmExprItem* items;     // the operand's expression list, handed over at its end
  AsmNameRef* references;
};

// The first record of the list (along next) that is no scope marker and
// whose name equals name without regard to letter case; null for none.
AsmLabel* FindAsmLabel(AsmLabel* list, const char* name);
// One fixup pass (final 1: the last). 1, or 0 after any error.
int64_t ResolveFixups(TAsmBinZAV* a, int64_t final);
// The end of an assembly: the final pass, the open-procedure check, the
// byte output closed.
int64_t FinishAssembly(TAsmBinZAV* a);
// A fixup record and its owned name (and references) released.
void FreeAsmFixup(AsmFixup* f);
// The encoding number of a segment register of the assembler's numbering.
int64_t SegRegHardwareCode(int64_t number);

// ---------------------------------------------------------------------------
// The compiler's side of asm blocks
// ---------------------------------------------------------------------------

// What the assembler language asks of the compiler that owns its blocks.
// The compiler fills a table and points the object's services at it; an
// object without one keeps no statements (its lines are checked and
// dropped).
struct AsmCompilerServices {
  // The line's instruction (the mnemonic's record) becomes a statement; 1,
  // or 3 after "Incomplete assembler instruction" for none.
  int64_t (*finishInstruction)(TAsmBinZAV* a, AsmMnemonic* forms);
  // count bytes become a data statement; locCounter grows by count. Its
  // new value.
  int64_t (*addStatementNode)(TAsmBinZAV* a, const uint8_t* bytes, int64_t count);
  // A mnemonic was read (the single-line form of a block starts). 2.
  int64_t (*markInstructionSeen)(TAsmBinZAV* a, TSyntax* s, IrpNode* node);
  // leadingWord becomes a code label of the block; pops the line-name
  // context. 2.
  int64_t (*bindLabel)(TAsmBinZAV* a);
  // A word without a keyword: constants and script variables, everything
  // else to AsmUnboundName. 2 or 3.
  int64_t (*bindWord)(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length);
};
int64_t FinishAsmInstruction(TAsmBinZAV* a, AsmMnemonic* forms);
int64_t AddAsmStatementNode(TAsmBinZAV* a, const uint8_t* bytes, int64_t count);
int64_t MarkAsmInstructionSeen(TAsmBinZAV* a, TSyntax* s, IrpNode* node);
int64_t BindAsmLabel(TAsmBinZAV* a);
int64_t InlineAsmConstantHook(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length);
// A number of the compiler's (a defined constant's value) read as if it
// stood in the line: the number handler of the target's set. Its result.
int64_t AsmNumberWord(TAsmBinZAV* a, TSyntax* s, uint64_t value);
// A word the compiler did not bind: labels, forward references, jump
// targets, the leading name of a line. 2 or 3.
int64_t AsmUnboundName(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length);

// An address the compiler binds for a word of a line (a script global):
// as a defined data label of that address is taken, without counting as
// one. Inside brackets, or with memory true, the operand becomes memory
// with the value as its displacement; else the value is an immediate. 2,
// or 3 (reported) where no operand value can stand.
int64_t AsmBindAddressValue(TAsmBinZAV* a, TSyntax* s, int64_t value, bool memory);

// Writes the text of the instructions it takes from code, NUL-terminated,
// at text (each line with its own line end, "\r\n"); the number of code
// bytes it took, 0 when it took none. count is the number of instructions
// to take (each line at most kAsmTextLineBytes with its line end and NUL);
// flags 0 is Intel syntax, the only one. x86-64 code is read through the
// object's instruction table (a sequence no form fits is one "db" byte);
// the ARM targets' code is not read.
constexpr int64_t kAsmTextLineBytes = 51;
int64_t AsmDisassemble(TAsmBinZAV* a, const uint8_t* code, char* text, int64_t count, int64_t flags);

// Failures of the ARM64 lowering printed by AsmEmit so far (at most 50 per
// process).
extern int64_t g_ArmAsmFailCount;

// ---------------------------------------------------------------------------
// The assembler's expression parser
// ---------------------------------------------------------------------------

// One expression item. The base's node fields come first: kind is the
// working kind and parsedKind the kind as built, code the operator, aux a
// word of the evaluator (left 0), prev/next the working links that the
// evaluator relinks while it reduces. The list as built is kept in
// listPrev/listNext, so that the same list can be evaluated again.
struct AsmExprItem {
  ExprNode base;
  int64_t workInt;        // working integer value
  double workDouble;      // working floating value
  int64_t workType;       // 1: workDouble holds the value, else workInt
  int64_t valueType;      // as parsed: 1 floating, 0 integer
  uint64_t value;         // a signed integer, or the bits of a double
  AsmExprItem* listPrev;  // the item list as built
  AsmExprItem* listNext;
};
static_assert(offsetof(AsmExprItem, workInt) == sizeof(ExprNode));

inline AsmExprItem* AsAsmItem(ExprNode* node) { return reinterpret_cast<AsmExprItem*>(node); }

// The assembler's expression parser: the store of the current expression
// (the handlers append items through NewItem while an operand is scanned)
// and the value arithmetic of the base evaluator. Every expression ends as
// one signed 64-bit integer (EvalAsmExpression). It adds no fields.
class TAsmParser : public TExprParser {
 public:
  // The base's constructor (its own scanner record and owner), then the
  // number hook OnNumber on that record.
  TAsmParser();

  // Prepares every item for an evaluation: working links, kind and value
  // from the list as built; the list head becomes the chain's first node.
  int64_t BeginEval();
  // Frees every item; the list words become empty.
  int64_t FreeItems();
  // The working value as a double.
  double GetItemDouble(AsmExprItem* item);
  // A zeroed item appended to the list.
  AsmExprItem* NewItem();
  // Applies a binary operator; the result replaces right's working value.
  // left may be null and then counts as the integer 0. 1, or 0 for an
  // integer division or remainder by zero.
  int64_t CalcBinary(int64_t op, AsmExprItem* left, AsmExprItem* right);
  // Applies a unary operator to the item's working value. 1.
  int64_t CalcUnary(int64_t op, AsmExprItem* item);
  // Gives the parser object's memory block back.
  void Release();

  // The number hook of the parser's own scanner record and the step that
  // makes the value item of a number (kind 2: the bits of a double).
  static int64_t OnNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
  static int64_t AddNumberItem(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value,
                               AsmExprItem** item);

  // ---- The base's slots, filled by the operations above ----
  int64_t ResetExprItems() override { return BeginEval(); }
  int64_t FreeExprItems() override { return FreeItems(); }
  uint64_t NodeValue(ExprNode* node) override;
  ExprNode* NewNode() override;
  // The reduction of a bracket that holds one value.
  int64_t CallNode(ExprNode* bracket) override;
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;
  int64_t UnaryOp(int64_t code, ExprNode* node) override;
};
// The start-up gives the parser one 16 KB page.
static_assert(sizeof(TAsmParser) <= 16384);

// Evaluates the parser's current item list into *out: 1, and 0 when the
// evaluator failed (it reported why). An empty list is 0; a floating result
// is truncated toward zero.
[[nodiscard]] int64_t EvalAsmExpression(TAsmParser* parser, int64_t* out);

}  // namespace zav

#include "asm/arm64.h"
