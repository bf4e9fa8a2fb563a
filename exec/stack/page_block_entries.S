# The common ways of the guarded stack-data pair, in assembly, when no fault
# test may fire (the thread is outside a try block, or the tests are off):
# a block the calling thread owns (ExecPageBlock::Owner, which no
# other thread reaches), whose frames it takes and gives back without the
# semaphore; and a shared block whose semaphore the thread may hold briefly
# (one of the two handles it took last, biased to it, not held, no count,
# room on its held list; see the brief holds in memory/semaphores/sem_internal.h).
# A block that another thread owns always goes the C++ way. They use caller-saved
# registers only and call nothing, so that a script call pays neither saved
# registers nor an aligned stack; every other way jumps, before anything but
# the calling table's function-index word and the thread's last-block word
# has changed, to a C++ routine of page_blocks.cpp that has both. page_blocks.cpp asserts every offset below.
#
# A frame of s2 bytes is cleared with 16-byte stores from both ends, which
# may overlap, up to 256 bytes (script frames are a few dozen to a couple of
# hundred bytes), by 64 bytes a step up to 4096 (a string store starts too
# slowly for these) and with one string store beyond. From 72 to 256 bytes,
# where the processor has them (StackClearWide), 32-byte stores take the
# 16-byte ones' place. The trailer is always a 4-byte store of its own,
# after the clear: the release reads it back as 4 bytes, which the processor
# forwards from a store of that size and not, in every case, from a wider
# one still on its way (a short callee gives it back at once).
#
# Every diagnostic word is stored on each call, also one that keeps its
# value from call to call (the block, the frame's size): a store costs
# less than the compare and the branch that would skip it.

        .text

# Thread-local words.
#define kTlsContext     _ZN3zav20platform_tls_contextE@tpoff
#define kTlsTid         _ZN3zav2mm12SemCachedTidE@tpoff
#define kTlsLastTaken   _ZN3zav2mm12SemLastTakenE@tpoff
#define kTlsTakenBefore _ZN3zav2mm18SemLastTakenBeforeE@tpoff
#define kTlsHeldCount   _ZN3zav2mm15SemHeldOfThreadE@tpoff
# The fault tests' settings (g_ExecSettings).
#define kFaultMod       _ZN3zav14g_ExecSettingsE+0
#define kFaultMs        _ZN3zav14g_ExecSettingsE+8
#define kFaultSemMs     _ZN3zav14g_ExecSettingsE+0x18

.set kTcExecTable,      0x2f0       # ThreadContext::ExecTable
.set kTryDepth,         0x98        # ExecTableBlock: active try records
.set kSdLastAllocBlock, 0x100       # ExecTableBlock's stack-data words
.set kSdLastFreeBlock,  0x108
.set kSdHeldSem,        0x110
.set kSdLastSize,       0x118
.set kSdLastTrailer,    0x120
.set kSdTopBeforeFree,  0x128
.set kSdFreeSize,       0x130
.set kSdLastAllocRA,    0x138
.set kBlockCapacity,    0           # ExecPageBlock
.set kBlockTop,         8
.set kBlockSemaphore,   16
.set kBlockOwner,       24
.set kBlockArea,        32
.set kSemSignaled,      0x00        # CeSemaphore
.set kSemCounter,       0x20
.set kSemLiveTag,       0x38
.set kSemBiasTid,       0x68
.set kSemBiasHeld,      0x6c
.set kSemBiasEnding,    0x70
.set kSemOwnerDepth,    0x84
.set kLiveTag,          0x53454D4C49564521
.set kHeldListRoom,     256
.set kGuardedFrameMax,  0x1000000
.set kLastFuncIndex,    0x830       # ExecFuncTable word 262
.set kPlausibleMin,     0x10000
.set kClearLoopMax,     4096        # larger frames are cleared by one string store

# Leaves the thread's ExecTableBlock in r8, or jumps to \slow: no installed
# context. Reads only; uses rax.
.macro THREAD_WORDS slow
        mov     %fs:kTlsContext, %rax
        test    %rax, %rax
        jz      \slow
        mov     kTcExecTable(%rax), %r8
        test    %r8, %r8
        jz      \slow
.endm

# Leaves the thread's ExecTableBlock in r8 and the block's semaphore in r9,
# or jumps to \slow: a block with an owner, no installed context, or the
# semaphore not ready for a brief hold. Reads only; uses rax and r10.
.macro BRIEF_READY slow
        cmpq    $0, kBlockOwner(%rdi)
        jne     \slow
        THREAD_WORDS \slow
        mov     kBlockSemaphore(%rdi), %r9
        cmp     %fs:kTlsLastTaken, %r9
        je      1f
        cmp     %fs:kTlsTakenBefore, %r9
        jne     \slow
1:
        cmpq    $kHeldListRoom, %fs:kTlsHeldCount
        jae     \slow
        mov     %fs:kTlsTid, %eax
        test    %eax, %eax
        jz      \slow
        cmp     %eax, kSemBiasTid(%r9)
        jne     \slow
        mov     kSemBiasHeld(%r9), %eax
        or      kSemOwnerDepth(%r9), %eax
        or      kSemSignaled(%r9), %eax
        or      kSemCounter(%r9), %rax
        jnz     \slow
        movabs  $kLiveTag, %rax
        cmp     %rax, kSemLiveTag(%r9)
        jne     \slow
.endm

# Goes to \tests when a fault test may fire: the thread (ExecTableBlock in
# r8) is inside a try block (the settings are read there, out of line).
.macro FAULT_TESTS_OFF tests
        cmpq    $0, kTryDepth(%r8)
        jne     \tests
.endm
# The settings' part of it: to \slow when one of the tests is on, else
# back to \back. Uses rax.
.macro FAULT_SETTINGS slow, back
        mov     kFaultMod(%rip), %rax
        or      kFaultMs(%rip), %rax
        or      kFaultSemMs(%rip), %rax
        jnz     \slow
        jmp     \back
.endm

# The frame of size rsi at the block's (rdi) top: s2 into rsi, the thread's
# size and trailer words (r8 the ExecTableBlock), the frame cleared with its
# trailer. Leaves the frame in rax and the new top in rcx and falls through
# when the frame is of the common sizes (65 to 256 bytes, with 32-byte
# stores), else goes to .Lclear_narrow\way (TAKE_FRAME_REST), which comes
# back at .Ltaken\way; a frame that does not fit goes to .Loverflow\way.
# Uses rdx, r10, r11 and xmm0 besides.
.macro TAKE_FRAME way
        add     $11, %rsi
        and     $-8, %rsi                       # s2: size + 4 rounded up to 8
        mov     %rsi, kSdLastSize(%r8)
        mov     kBlockTop(%rdi), %rax
        lea     (%rax,%rsi), %rcx               # the top after the frame
        cmp     kBlockCapacity(%rdi), %rcx
        ja      .Loverflow\way
        lea     kBlockArea(%rdi,%rax), %rax     # the frame
        lea     -4(%rax,%rsi), %rdx             # its trailer
        mov     %rdx, kSdLastTrailer(%r8)
        lea     -65(%rsi), %r10
        cmp     $(256 - 65), %r10               # 65 to 256 bytes: the wide way
        ja      .Lclear_narrow\way
        cmpb    $0, StackClearWide(%rip)
        je      .Lclear_narrow\way
        vpxor   %xmm0, %xmm0, %xmm0
        vmovdqu %ymm0, (%rax)
        vmovdqu %ymm0, 32(%rax)
        vmovdqu %ymm0, -64(%rax,%rsi)
        cmp     $128, %rsi
        ja      .Lclear_wide\way
.Lclear_wide_end\way:
        vmovdqu %ymm0, -32(%rax,%rsi)
        vzeroupper
        mov     %esi, (%rdx)                    # the trailer
.Ltaken\way:
.endm

# The other sizes of TAKE_FRAME, out of its common way.
.macro TAKE_FRAME_REST way
.Lclear_wide\way:
        vmovdqu %ymm0, 64(%rax)
        vmovdqu %ymm0, 96(%rax)
        vmovdqu %ymm0, -128(%rax,%rsi)
        vmovdqu %ymm0, -96(%rax,%rsi)
        jmp     .Lclear_wide_end\way
.Lclear_narrow\way:
        pxor    %xmm0, %xmm0
        cmp     $64, %rsi
        ja      .Lclear_large\way
        cmp     $16, %rsi
        jbe     .Lclear_16\way
        movups  %xmm0, (%rax)
        movups  %xmm0, -16(%rax,%rsi)
        cmp     $32, %rsi
        jbe     .Lcleared\way
        movups  %xmm0, 16(%rax)
        movups  %xmm0, -32(%rax,%rsi)
.Lcleared\way:
        mov     %esi, (%rdx)                    # the trailer
        jmp     .Ltaken\way
.Lclear_16\way:
        movq    $0, (%rax)
        movq    $0, -8(%rax,%rsi)
        jmp     .Lcleared\way
.Lclear_large\way:
        movups  %xmm0, (%rax)
        movups  %xmm0, 16(%rax)
        movups  %xmm0, 32(%rax)
        movups  %xmm0, 48(%rax)
        movups  %xmm0, -64(%rax,%rsi)
        movups  %xmm0, -48(%rax,%rsi)
        movups  %xmm0, -32(%rax,%rsi)
        movups  %xmm0, -16(%rax,%rsi)
        cmp     $128, %rsi
        jbe     .Lcleared\way
        cmp     $256, %rsi
        ja      .Lclear_loop\way
        movups  %xmm0, 64(%rax)
        movups  %xmm0, 80(%rax)
        movups  %xmm0, 96(%rax)
        movups  %xmm0, 112(%rax)
        movups  %xmm0, -128(%rax,%rsi)
        movups  %xmm0, -112(%rax,%rsi)
        movups  %xmm0, -96(%rax,%rsi)
        movups  %xmm0, -80(%rax,%rsi)
        jmp     .Lcleared\way
.Lclear_loop\way:
        cmp     $kClearLoopMax, %rsi
        ja      .Lclear_string\way
        lea     -64(%rax,%rsi), %r10            # the last 64 bytes
        mov     %rax, %r11
1:
        movups  %xmm0, (%r11)
        movups  %xmm0, 16(%r11)
        movups  %xmm0, 32(%r11)
        movups  %xmm0, 48(%r11)
        add     $64, %r11
        cmp     %r10, %r11
        jb      1b
        movups  %xmm0, (%r10)
        movups  %xmm0, 16(%r10)
        movups  %xmm0, 32(%r10)
        movups  %xmm0, 48(%r10)
        jmp     .Lcleared\way
.Lclear_string\way:
        mov     %rdi, %r10
        mov     %rax, %rdi
        mov     %rcx, %r11
        mov     %rsi, %rcx
        mov     %rax, %rdx
        xor     %eax, %eax
        rep stosb
        mov     %rdx, %rax
        lea     -4(%rax,%rsi), %rdx
        mov     %r10, %rdi
        mov     %r11, %rcx
        jmp     .Lcleared\way
.endm

# void* AllocStackDataGuardedFor(ExecPageBlock* rdi, uint64_t size rsi,
#                                int64_t index rdx, ExecFuncTable* table rcx)
#
# The function index goes into the calling table first, when the table
# can be one; the other ways write it again, with the same value. The
# common way is that of the cell routine below.
        .globl  AllocStackDataGuardedFor
        .type   AllocStackDataGuardedFor, @function
        .p2align 4
AllocStackDataGuardedFor:
        .cfi_startproc
        cmp     $kGuardedFrameMax, %rsi
        ja      .Lalloc_full
        test    %rdx, %rdx
        jz      .Lalloc_noted
        # The function index goes into a plausible calling table.
        lea     -kPlausibleMin(%rcx), %rax
        movabs  $((1 << 48) - kPlausibleMin), %r10
        cmp     %r10, %rax
        jae     .Lalloc_noted
        test    $7, %cl
        jnz     .Lalloc_noted
        mov     %rdx, kLastFuncIndex(%rcx)
        jmp     .Lalloc_noted
.Lalloc_full:
        mov     (%rsp), %r8                     # the caller's return address
        jmp     StackDataAllocFull@PLT
        .cfi_endproc
        .size   AllocStackDataGuardedFor, .-AllocStackDataGuardedFor

# void* AllocStackDataGuarded(ExecPageBlock* rdi, uint64_t size rsi, int64_t index rdx)
#
# The cell routine of word 233 in guarded tables: generated code calls it
# with its function table in r12, which goes on as the fourth argument of
# AllocStackDataGuardedFor. Compiled code has no use for a refused frame: a
# size above the guard goes to RefuseScriptFrame, which reports it and does
# not come back. The table of compiled code is always one: the function
# index goes into it unchecked.
        .globl  AllocStackDataGuarded
        .type   AllocStackDataGuarded, @function
        .p2align 4
AllocStackDataGuarded:
        .cfi_startproc
        mov     %r12, %rcx
        cmp     $kGuardedFrameMax, %rsi
        ja      .Lalloc_refused
        test    %rdx, %rdx
        jz      .Lalloc_noted
        mov     %rdx, kLastFuncIndex(%r12)
.Lalloc_noted:
        mov     %fs:0, %rax                     # the thread's key
        cmp     %rax, kBlockOwner(%rdi)
        jne     .Lalloc_shared
        # The thread's own block.
        THREAD_WORDS .Lalloc_slow
        FAULT_TESTS_OFF .Lalloc_own_tests
.Lalloc_own_untested:
        mov     %rdi, kSdLastAllocBlock(%r8)
        TAKE_FRAME _own
        mov     %rcx, kBlockTop(%rdi)
        mov     (%rsp), %rdx
        mov     %rdx, kSdLastAllocRA(%r8)
        ret
        TAKE_FRAME_REST _own
.Lalloc_own_tests:
        FAULT_SETTINGS .Lalloc_slow, .Lalloc_own_untested
.Loverflow_own:
        xor     %edi, %edi                      # no semaphore held
        jmp     StackDataOverflowBrief@PLT
.Lalloc_shared:
        BRIEF_READY .Lalloc_slow
        FAULT_TESTS_OFF .Lalloc_shared_tests
.Lalloc_shared_untested:
        mov     %rdi, kSdLastAllocBlock(%r8)
        movl    $1, kSemBiasHeld(%r9)           # the brief hold
        cmpl    $0, kSemBiasEnding(%r9)         # the ending thread supplies the barrier
        jne     .Lalloc_backed_off
        mov     %r9, kSdHeldSem(%r8)
        TAKE_FRAME _shared
        mov     %rcx, kBlockTop(%rdi)
        mov     (%rsp), %rdx
        mov     %rdx, kSdLastAllocRA(%r8)
        movl    $0, kSemBiasHeld(%r9)
        cmpl    $0, kSemBiasEnding(%r9)
        jne     .Lalloc_wake
        movq    $0, kSdHeldSem(%r8)
        ret
        TAKE_FRAME_REST _shared
.Lalloc_shared_tests:
        FAULT_SETTINGS .Lalloc_slow, .Lalloc_shared_untested
.Loverflow_shared:
        mov     %r9, %rdi
        jmp     StackDataOverflowBrief@PLT
.Lalloc_refused:
        jmp     RefuseScriptFrame@PLT
.Lalloc_slow:
        mov     (%rsp), %r8                     # the caller's return address
        jmp     StackDataAllocFull@PLT
.Lalloc_backed_off:
        mov     (%rsp), %r8
        jmp     StackDataAllocBackedOff@PLT
.Lalloc_wake:
        mov     %rax, %rdx
        mov     %r9, %rsi
        mov     %r8, %rdi
        jmp     StackDataWakeAndReturn@PLT
        .cfi_endproc
        .size   AllocStackDataGuarded, .-AllocStackDataGuarded

# uint64_t FreeStackDataGuarded(ExecPageBlock* rdi)
        .globl  FreeStackDataGuarded
        .type   FreeStackDataGuarded, @function
        .p2align 4
FreeStackDataGuarded:
        .cfi_startproc
        mov     %fs:0, %rax                     # the thread's key
        cmp     %rax, kBlockOwner(%rdi)
        jne     .Lfree_shared
        THREAD_WORDS .Lfree_full
        mov     %rdi, kSdLastFreeBlock(%r8)
        mov     kBlockTop(%rdi), %rax
        mov     kBlockArea-4(%rdi,%rax), %ecx   # the topmost frame's trailer
        mov     %rax, kSdTopBeforeFree(%r8)
        mov     %rcx, kSdFreeSize(%r8)
        mov     %rax, %rdx
        sub     %rcx, %rdx
        cmp     kBlockCapacity(%rdi), %rdx      # below 0: the top stays
        cmova   %rax, %rdx
        mov     %rdx, kBlockTop(%rdi)
        xor     %eax, %eax
        ret
.Lfree_shared:
        BRIEF_READY .Lfree_full
        mov     %rdi, kSdLastFreeBlock(%r8)
        movl    $1, kSemBiasHeld(%r9)
        cmpl    $0, kSemBiasEnding(%r9)
        jne     .Lfree_backed_off
        mov     %r9, kSdHeldSem(%r8)
        mov     kBlockTop(%rdi), %rax
        mov     kBlockArea-4(%rdi,%rax), %ecx   # the topmost frame's trailer
        mov     %rax, kSdTopBeforeFree(%r8)
        mov     %rcx, kSdFreeSize(%r8)
        mov     %rax, %rdx
        sub     %rcx, %rdx
        cmp     kBlockCapacity(%rdi), %rdx      # below 0: the top stays
        cmova   %rax, %rdx
        mov     %rdx, kBlockTop(%rdi)
        movl    $0, kSemBiasHeld(%r9)
        cmpl    $0, kSemBiasEnding(%r9)
        jne     .Lfree_wake
        movq    $0, kSdHeldSem(%r8)
        xor     %eax, %eax
        ret
.Lfree_full:
        jmp     StackDataFreeFull@PLT
.Lfree_backed_off:
        jmp     StackDataFreeBackedOff@PLT
.Lfree_wake:
        mov     %r9, %rsi
        mov     %r8, %rdi
        jmp     StackDataFreeWakeAndReturn@PLT
        .cfi_endproc
        .size   FreeStackDataGuarded, .-FreeStackDataGuarded

        .section .note.GNU-stack,"",@progbits
