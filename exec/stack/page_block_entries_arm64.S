// The guarded stack-data pair on AArch64. The common way of the x86-64
// entries for a block the calling thread owns (ExecPageBlock::Owner, its
// thread pointer, which no other thread reaches) runs here as there, when
// no fault test may fire (the thread is outside a try block, or the tests
// are off): its frames are taken and given back without the semaphore,
// with the thread's diagnostic words stored on each call. Every other case
// (a shared block, whose brief semaphore hold has no AArch64 form, a block
// another thread owns, no installed context, a fault test that may fire)
// jumps, before anything but the calling table's function-index word has
// changed, to the full way of page_blocks.cpp, which gives the same frames.
// Caller-saved registers only, no stack, nothing called; page_blocks.cpp
// asserts every offset below (the same as the x86-64 entries read).
//
// Memory order: an owned block's words and frames are this thread's alone,
// and the thread's diagnostic words are read by this thread and its fault
// path only, so plain loads and stores are enough, as on x86-64.
//
// A frame of s2 bytes (its size + 4 rounded up to 8) is cleared with
// 16-byte stores of zero pairs from both ends, which may overlap, up to 256
// bytes, and by 64 bytes a step beyond; the trailer is a 4-byte store of
// its own after the clear, as the release reads it back.

.set kTcExecTable,      0x2f0       // ThreadContext::ExecTable
.set kTryDepth,         0x98        // ExecTableBlock: active try records
.set kSdLastAllocBlock, 0x100       // ExecTableBlock's stack-data words
.set kSdLastFreeBlock,  0x108
.set kSdLastSize,       0x118
.set kSdLastTrailer,    0x120
.set kSdTopBeforeFree,  0x128
.set kSdFreeSize,       0x130
.set kSdLastAllocRA,    0x138
.set kBlockCapacity,    0           // ExecPageBlock
.set kBlockTop,         8
.set kBlockOwner,       24
.set kBlockArea,        32
.set kGuardedFrameMax,  0x1000000
.set kLastFuncIndex,    0x830       // ExecFuncTable word 262
.set kFaultMod,         0           // g_ExecSettings: the fault tests' settings
.set kFaultMs,          8
.set kFaultSemMs,       0x18

        .text
        .p2align 2

// The thread's ExecTableBlock in x8, or off to slow: no installed context.
// Uses x8 alone.
.macro THREAD_WORDS slow
        mrs     x8, tpidr_el0
        add     x8, x8, #:tprel_hi12:_ZN3zav20platform_tls_contextE, lsl #12
        add     x8, x8, #:tprel_lo12_nc:_ZN3zav20platform_tls_contextE
        ldr     x8, [x8]
        cbz     x8, \slow
        ldr     x8, [x8, #kTcExecTable]
        cbz     x8, \slow
.endm

// void* AllocStackDataGuardedFor(ExecPageBlock* x0, uint64_t size x1,
//                                int64_t index x2, ExecFuncTable* table x3)
// The function index goes into the calling table first, when the table
// can be one; the other ways write it again, with the same value. The
// common way is that of the cell routine below.
        .globl  AllocStackDataGuardedFor
        .type   AllocStackDataGuardedFor, %function
AllocStackDataGuardedFor:
        mov     x9, #kGuardedFrameMax
        cmp     x1, x9
        b.hi    .Lalloc_slow
        cbz     x2, .Lalloc_noted
        sub     x9, x3, #0x10, lsl #12      // a plausible calling table
        mov     x10, #0xFFFFFFFF0000
        cmp     x9, x10
        b.hs    .Lalloc_noted
        tst     x3, #7
        b.ne    .Lalloc_noted
        str     x2, [x3, #kLastFuncIndex]
        b       .Lalloc_noted
        .size   AllocStackDataGuardedFor, .-AllocStackDataGuardedFor

// void* AllocStackDataGuarded(ExecPageBlock* x0, uint64_t size x1, int64_t index x2)
// The cell routine of word 233 in guarded tables: generated code calls it
// with its function table in x20, which goes on as the fourth argument.
// Compiled code has no use for a refused frame: a size above the guard
// goes to RefuseScriptFrame, which reports it and does not come back. The
// table of compiled code is always one: the function index goes into it
// unchecked.
        .globl  AllocStackDataGuarded
        .type   AllocStackDataGuarded, %function
AllocStackDataGuarded:
        mov     x3, x20
        mov     x9, #kGuardedFrameMax
        cmp     x1, x9
        b.hi    .Lalloc_refused
        cbz     x2, .Lalloc_noted
        str     x2, [x20, #kLastFuncIndex]
.Lalloc_noted:
        mrs     x9, tpidr_el0               // the thread's key
        ldr     x10, [x0, #kBlockOwner]
        cmp     x10, x9
        b.ne    .Lalloc_slow                // shared, or another thread's
        THREAD_WORDS .Lalloc_slow
        ldr     x9, [x8, #kTryDepth]
        cbnz    x9, .Lalloc_tests
.Lalloc_untested:
        str     x0, [x8, #kSdLastAllocBlock]
        add     x1, x1, #11
        and     x1, x1, #-8                 // s2: size + 4 rounded up to 8
        str     x1, [x8, #kSdLastSize]
        ldr     x10, [x0, #kBlockTop]
        add     x11, x10, x1                // the top after the frame
        ldr     x12, [x0, #kBlockCapacity]
        cmp     x11, x12
        b.hi    .Loverflow
        add     x10, x0, x10
        add     x10, x10, #kBlockArea       // the frame
        add     x13, x10, x1                // its end
        sub     x12, x13, #4                // its trailer
        str     x12, [x8, #kSdLastTrailer]
        cmp     x1, #16
        b.hi    1f
        str     xzr, [x10]                  // 8 or 16 bytes
        stur    xzr, [x13, #-8]
        b       .Lcleared
1:
        stp     xzr, xzr, [x10]
        stp     xzr, xzr, [x13, #-16]
        cmp     x1, #32
        b.ls    .Lcleared
        stp     xzr, xzr, [x10, #16]
        stp     xzr, xzr, [x13, #-32]
        cmp     x1, #64
        b.ls    .Lcleared
        stp     xzr, xzr, [x10, #32]
        stp     xzr, xzr, [x10, #48]
        stp     xzr, xzr, [x13, #-48]
        stp     xzr, xzr, [x13, #-64]
        cmp     x1, #128
        b.ls    .Lcleared
        cmp     x1, #256
        b.hi    .Lclear_loop
        stp     xzr, xzr, [x10, #64]
        stp     xzr, xzr, [x10, #80]
        stp     xzr, xzr, [x10, #96]
        stp     xzr, xzr, [x10, #112]
        stp     xzr, xzr, [x13, #-80]
        stp     xzr, xzr, [x13, #-96]
        stp     xzr, xzr, [x13, #-112]
        stp     xzr, xzr, [x13, #-128]
.Lcleared:
        str     w1, [x12]                   // the trailer
        str     x11, [x0, #kBlockTop]
        str     x30, [x8, #kSdLastAllocRA]
        mov     x0, x10
        ret
.Lclear_loop:
        // Beyond 256 bytes, 64 a step, then the last 64 (the ends are
        // cleared already).
        sub     x14, x13, #64
        mov     x15, x10
2:
        stp     xzr, xzr, [x15]
        stp     xzr, xzr, [x15, #16]
        stp     xzr, xzr, [x15, #32]
        stp     xzr, xzr, [x15, #48]
        add     x15, x15, #64
        cmp     x15, x14
        b.lo    2b
        b       .Lcleared
.Lalloc_tests:
        // Inside a try block: the fault tests' settings, out of line.
        adrp    x9, _ZN3zav14g_ExecSettingsE
        add     x9, x9, :lo12:_ZN3zav14g_ExecSettingsE
        ldr     x10, [x9, #kFaultMod]
        ldr     x11, [x9, #kFaultMs]
        orr     x10, x10, x11
        ldr     x11, [x9, #kFaultSemMs]
        orr     x10, x10, x11
        cbnz    x10, .Lalloc_slow
        b       .Lalloc_untested
.Loverflow:
        mov     x0, #0                      // no semaphore held
        b       StackDataOverflowBrief
.Lalloc_refused:
        b       RefuseScriptFrame
.Lalloc_slow:
        mov     x4, x30                     // the caller's return address
        b       StackDataAllocFull
        .size   AllocStackDataGuarded, .-AllocStackDataGuarded

// uint64_t FreeStackDataGuarded(ExecPageBlock* x0)
        .globl  FreeStackDataGuarded
        .type   FreeStackDataGuarded, %function
FreeStackDataGuarded:
        mrs     x9, tpidr_el0               // the thread's key
        ldr     x10, [x0, #kBlockOwner]
        cmp     x10, x9
        b.ne    .Lfree_full
        THREAD_WORDS .Lfree_full
        str     x0, [x8, #kSdLastFreeBlock]
        ldr     x10, [x0, #kBlockTop]
        add     x11, x0, x10
        ldr     w12, [x11, #kBlockArea - 4] // the topmost frame's trailer
        str     x10, [x8, #kSdTopBeforeFree]
        str     x12, [x8, #kSdFreeSize]
        sub     x13, x10, x12
        ldr     x14, [x0, #kBlockCapacity]
        cmp     x13, x14
        csel    x13, x10, x13, hi           // below 0: the top stays
        str     x13, [x0, #kBlockTop]
        mov     x0, #0
        ret
.Lfree_full:
        b       StackDataFreeFull
        .size   FreeStackDataGuarded, .-FreeStackDataGuarded

        .section .note.GNU-stack,"",%progbits
