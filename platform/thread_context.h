// The per-thread context record of compiled code.
//
// Generated x86-64 code keeps the address of its thread's context in r13 and
// reaches every field below at a fixed byte offset, so the layout is an
// interface between the code generators, the generated entry code and the
// C++ engine. Every field that an executive context (1024 bytes) needs lies
// in the first 1024 bytes; a thread's context is 16384 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

struct ThreadContext {
  uint64_t StrResultLen;        // 0x000 length of a string result of a built-in
  uint64_t StrResultBuf;        // 0x008 chunk of that string result (0 or ~0: none)
  uint64_t pad010;              // 0x010
  uint64_t Result;              // 0x018 result of the last call (wider results continue here)
  uint64_t pad020;              // 0x020
  uint64_t ResultAux;           // 0x028 third word of the result area
  uint64_t pad030[3];           // 0x030
  uint64_t VariantResult[3];    // 0x048 variant result: type word, length, chunk
  uint64_t pad060[15];          // 0x060
  uint64_t OwnerTid;            // 0x0d8 thread an executive context was built for
  uint64_t EntryFI;             // 0x0e0 module index of an executive context
  uint64_t pad0e8;              // 0x0e8
  uint64_t EntryExec;           // 0x0f0 executive of an executive context
  uint64_t EntryStackBlock;     // 0x0f8 stack block of an executive context
  uint64_t ContextOwnerData;    // 0x100 executive for which the context was built
  uint64_t CurFI;               // 0x108 module index of the running module
  uint64_t pad110[19];          // 0x110
  uint64_t SourceLine;          // 0x1a8 current source line, stored before every statement
  uint64_t pad1b0[6];           // 0x1b0
  uint64_t FuncTable;           // 0x1e0 ExecFuncTable entered through this context
  uint64_t ModuleData;          // 0x1e8 running module's per-thread data block
  uint64_t pad1f0;              // 0x1f0
  uint64_t ConstBase;           // 0x1f8 running module's data base
  uint64_t ThreadWorkBlock;     // 0x200 the thread's 768-byte work block
  uint64_t VariantAddr;          // 0x208 address of a variant whose member is looked up late
  uint64_t CmpFlag;             // 0x210 scratch of compiled comparisons
  uint64_t Scratch;             // 0x218 scratch operand word
  uint64_t pad220[2];           // 0x220
  uint64_t FptPtr;              // 0x230 per-thread function-pointer table
  uint64_t ExtLocPtr;           // 0x238 per-thread external-location block
  uint64_t FrameLink;           // 0x240 frame pointer of the innermost compiled function
  uint64_t StackDataRec;        // 0x248 stack-data record or stack block
  uint64_t SelfPtr;             // 0x250 the context's own address (executive contexts)
  uint64_t EntryExecWord;       // 0x258 object body of a private call context
  uint64_t ThreadObjPtr;        // 0x260 the thread's TThread object
  uint64_t pad268[4];           // 0x268
  uint64_t CodeBase;            // 0x288 code base of the running module
  uint64_t PendingVirtualSlot;  // 0x290 1-based virtual slot of a method call in progress
  uint64_t pad298;              // 0x298
  uint64_t CalleeRetType;       // 0x2a0 return type prepared by dispatch by declaration
  uint64_t ArgBlock;            // 0x2a8 argument block of the current call
  uint64_t EntryFrame;          // 0x2b0 innermost native entry frame
  uint64_t pad2b8;              // 0x2b8
  uint64_t Argc;                // 0x2c0 process argument count (main thread)
  uint64_t Argv;                // 0x2c8 process argument vector (main thread)
  int64_t ErrnoCopy;            // 0x2d0 copy of the host errno, sign-extended, so a
                                //       32-bit read of it gives the same value
  uint64_t VirtualSlotBytes;     // 0x2d8 that slot (0-based) times 24, the byte of its table entry
  uint64_t FptSize;             // 0x2e0 byte size of the function-pointer table
  uint64_t ExtLocSize;          // 0x2e8 byte size of the external-location block
  uint64_t ExecTable;           // 0x2f0 the thread's execTable block
  uint64_t pad2f8[5];           // 0x2f8
  uint64_t EntryFpArgs;         // 0x320 saved floating-point argument registers
  uint64_t EntryArgs;           // 0x328 saved integer argument registers
  uint64_t pad330[24];          // 0x330
  uint64_t CurObject;           // 0x3f0 current object of the running method
  uint64_t pad3f8;              // 0x3f8
  uint8_t rest[16384 - 1024];   // 0x400 free for the owners of 16 KB contexts
};

// A thread's context (handed out by the enter routine) and the context that
// the executive builds for its own calls into script code.
constexpr uint64_t kThreadContextBytes = 16384;
constexpr uint64_t kExecContextBytes = 1024;

static_assert(sizeof(ThreadContext) == kThreadContextBytes);
static_assert(offsetof(ThreadContext, CurObject) + 8 <= kExecContextBytes);
static_assert(offsetof(ThreadContext, StrResultLen) == 0x00);
static_assert(offsetof(ThreadContext, StrResultBuf) == 0x08);
static_assert(offsetof(ThreadContext, Result) == 0x18);
static_assert(offsetof(ThreadContext, ResultAux) == 0x28);
static_assert(offsetof(ThreadContext, VariantResult) == 0x48);
static_assert(offsetof(ThreadContext, OwnerTid) == 0xd8);
static_assert(offsetof(ThreadContext, EntryFI) == 0xe0);
static_assert(offsetof(ThreadContext, EntryExec) == 0xf0);
static_assert(offsetof(ThreadContext, EntryStackBlock) == 0xf8);
static_assert(offsetof(ThreadContext, ContextOwnerData) == 0x100);
static_assert(offsetof(ThreadContext, CurFI) == 0x108);
static_assert(offsetof(ThreadContext, SourceLine) == 0x1a8);
static_assert(offsetof(ThreadContext, FuncTable) == 0x1e0);
static_assert(offsetof(ThreadContext, ModuleData) == 0x1e8);
static_assert(offsetof(ThreadContext, ConstBase) == 0x1f8);
static_assert(offsetof(ThreadContext, ThreadWorkBlock) == 0x200);
static_assert(offsetof(ThreadContext, VariantAddr) == 0x208);
static_assert(offsetof(ThreadContext, CmpFlag) == 0x210);
static_assert(offsetof(ThreadContext, Scratch) == 0x218);
static_assert(offsetof(ThreadContext, FptPtr) == 0x230);
static_assert(offsetof(ThreadContext, ExtLocPtr) == 0x238);
static_assert(offsetof(ThreadContext, FrameLink) == 0x240);
static_assert(offsetof(ThreadContext, StackDataRec) == 0x248);
static_assert(offsetof(ThreadContext, SelfPtr) == 0x250);
static_assert(offsetof(ThreadContext, EntryExecWord) == 0x258);
static_assert(offsetof(ThreadContext, ThreadObjPtr) == 0x260);
static_assert(offsetof(ThreadContext, CodeBase) == 0x288);
static_assert(offsetof(ThreadContext, PendingVirtualSlot) == 0x290);
static_assert(offsetof(ThreadContext, CalleeRetType) == 0x2a0);
static_assert(offsetof(ThreadContext, ArgBlock) == 0x2a8);
static_assert(offsetof(ThreadContext, EntryFrame) == 0x2b0);
static_assert(offsetof(ThreadContext, Argc) == 0x2c0);
static_assert(offsetof(ThreadContext, Argv) == 0x2c8);
static_assert(offsetof(ThreadContext, ErrnoCopy) == 0x2d0);
static_assert(offsetof(ThreadContext, VirtualSlotBytes) == 0x2d8);
static_assert(offsetof(ThreadContext, FptSize) == 0x2e0);
static_assert(offsetof(ThreadContext, ExtLocSize) == 0x2e8);
static_assert(offsetof(ThreadContext, ExecTable) == 0x2f0);
static_assert(offsetof(ThreadContext, EntryFpArgs) == 0x320);
static_assert(offsetof(ThreadContext, EntryArgs) == 0x328);
static_assert(offsetof(ThreadContext, CurObject) == 0x3f0);

// The line word (SourceLine) of a statement that a script's compile read
// from a file it took in with #include holds the file's number (the file's
// place among the compile's source files, from 1) in its millions beside
// the line, so that a report can name the file the line belongs to; the
// script's own lines are stored as they are. A word whose file number
// passes the limit holds no line.
constexpr uint64_t kLineWordFileStride = 1000000;
constexpr uint64_t kLineWordFileMax = 2000;
constexpr uint64_t LineWordFile(uint64_t word) {
  return word / kLineWordFileStride <= kLineWordFileMax ? word / kLineWordFileStride : 0;
}
constexpr uint64_t LineWordLine(uint64_t word) {
  return word / kLineWordFileStride <= kLineWordFileMax ? word % kLineWordFileStride : 0;
}
constexpr uint64_t MakeLineWord(uint64_t file, uint64_t line) {
  return file == 0 || file > kLineWordFileMax || line >= kLineWordFileStride ? line
                                                                             : file * kLineWordFileStride + line;
}

}  // namespace zav
