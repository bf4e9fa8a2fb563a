// The guarded stack-data pair on AArch64. The common ways of the x86-64
// entries (a block the thread owns, a brief hold of a shared one) have no
// AArch64 form yet: every call takes the full way of page_blocks.cpp, which
// gives the same frames.

        .text
        .p2align 2

// void* AllocStackDataGuardedFor(ExecPageBlock* x0, uint64_t size x1,
//                                int64_t index x2, ExecFuncTable* table x3)
        .globl  AllocStackDataGuardedFor
        .type   AllocStackDataGuardedFor, %function
AllocStackDataGuardedFor:
        mov     x4, x30                         // the caller's return address
        b       StackDataAllocFull
        .size   AllocStackDataGuardedFor, .-AllocStackDataGuardedFor

// void* AllocStackDataGuarded(ExecPageBlock* x0, uint64_t size x1, int64_t index x2)
// The cell routine of word 233 in guarded tables: generated code calls it
// with its function table in x20, which goes on as the fourth argument.
        .globl  AllocStackDataGuarded
        .type   AllocStackDataGuarded, %function
AllocStackDataGuarded:
        mov     x3, x20
        mov     x4, x30
        b       StackDataAllocFull
        .size   AllocStackDataGuarded, .-AllocStackDataGuarded

// uint64_t FreeStackDataGuarded(ExecPageBlock* x0)
        .globl  FreeStackDataGuarded
        .type   FreeStackDataGuarded, %function
FreeStackDataGuarded:
        b       StackDataFreeFull
        .size   FreeStackDataGuarded, .-FreeStackDataGuarded

        .section .note.GNU-stack,"",%progbits
