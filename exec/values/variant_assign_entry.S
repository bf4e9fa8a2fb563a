# The entry of variant assignment as generated code calls it:
# ExecEq_VARIANT(dst rdi, src rsi, source type rdx, destination kind rcx)
# with its module's ExecFuncTable in r12. ExecEq_VARIANT_Body is the same
# with the table as the fifth argument (r8); an implausible table (a C++
# caller's stray register) means the template, as everywhere else.
#
# The common store, a number (float, int64 or int) into a variant that
# holds a number or nothing (an array cell filled or overwritten), runs
# here whole as the full way makes it (variant_assign.cpp): such a
# destination owns nothing, so value2 is cleared, the type written without
# the lock bit and the word copied, in that order, when the table's Eq cell
# of the type is the plain word copy. A variant source that holds such a
# number (an element read into another, its three words apart from the
# destination's) is stored as that number, as the full way hands it over.
# Then the hold of the cell that its array store left pending ends as
# ArrAfterAssignCommon ends it: the pending record names this cell, the
# executive's count still covers its slot and the slot's generation is
# unchanged, nothing is put off to release, and the hold was taken in slot
# words biased to this thread that still hold it; the hold word is cleared
# inside the biased section, then the hold and the record. The answer is 0,
# as the full way's.
#
# Everything else goes on in C++ before anything changed, with the
# arguments as they came: another source type or a variant holding
# anything else, a destination that owns something, its own value word or
# an overlapping variant as the source, a damaged source address, a
# replaced Eq cell (ExecEq_VARIANT_Full); and once the number is stored,
# any other state of the pending element, a pending source cell among them
# (ExecEq_VARIANT_AfterFull, which is ArrAfterAssign).
# No stack is used; the C++ routines align the stack for themselves. The
# thread-local words are reached at their fixed offsets from fs, as in the
# executables the engine is linked into (it is never a shared object).

        .text

# The words and constants read below, as the C++ side has them
# (variant_assign.cpp asserts each one).
#include "element_words.inc"
# The thread's pending hold (t_ArrPendingHold): its header and slot words.
#define kHoldHeader _ZN3zav4exec16t_ArrPendingHoldE@tpoff
#define kHoldWords _ZN3zav4exec16t_ArrPendingHoldE@tpoff+8

# The store of a number of type t (a register) from the word at src over a
# destination that holds a number or nothing, the number's column in rax:
# anything else jumps to 9 before anything changed. An implausible table in
# r8 is replaced by the template.
.macro NUMBER_STORE t, src
        movabs  $0xBFFFFFFFFFFFFFFF, %r9    # the old type without the lock bit
        and     (%rdi), %r9
        jz      10f                         # empty
        sub     $kTypeFloat, %r9
        cmp     $2, %r9
        ja      9f                          # it owns something, or is no number
10:
        cmp     $kPlausibleAddressMin, %r8
        jb      12f
        test    $7, %r8b
        jz      11f
12:
        lea     _ZN3zav16ExecFuncTemplateE(%rip), %r8
11:
        lea     PlainCopies(%rip), %r9
        mov     (%r9,%rax,8), %r9
        cmp     kEqCells(%r8,\t,8), %r9
        jne     9f                          # a replaced Eq cell: the full way calls it
        movq    $0, 16(%rdi)                # the store, in the full way's order
        mov     \t, (%rdi)
        mov     (\src), %r9
        mov     %r9, 8(%rdi)
.endm

        .globl  ExecEq_VARIANT
        .type   ExecEq_VARIANT, @function
        .globl  ExecEq_VARIANT_Body
        .type   ExecEq_VARIANT_Body, @function
ExecEq_VARIANT:
        .cfi_startproc
        mov     %r12, %r8
ExecEq_VARIANT_Body:
        lea     -kTypeFloat(%rdx), %rax     # the number's column: 0 float, 1 int64, 2 int
        cmp     $2, %rax
        ja      4f
        cmp     $kDamagedBelow, %rsi
        jb      9f
        lea     8(%rdi), %r9
        cmp     %r9, %rsi                   # the destination's own value word
        je      9f
        NUMBER_STORE %rdx, %rsi
.Lhold:
        # The pending element's hold (rdi and rsi are kept for the full end).
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %r8
        test    %r8, %r8
        jz      7f
        mov     kTcExecTable(%r8), %r8
        test    %r8, %r8
        jz      7f
        cmpq    $0, kGlobPendActive(%r8)
        je      5f                          # nothing pending
        cmp     kGlobPendCell(%r8), %rdi
        jne     7f                          # another cell (the source's, perhaps)
        mov     kGlobCurExec(%r8), %r9
        test    %r9, %r9
        jz      7f
        mov     kGlobPendArrayNum(%r8), %r10
        dec     %r10                        # past any count for a record without a slot
        cmp     kExecVarrayCount(%r9), %r10
        jae     7f
        cmpq    $0, kGlobDeferCount(%r8)
        jne     7f
        mov     _ZN3zav4exec13g_ArrGenTableE(%rip), %r9
        xor     %eax, %eax                  # the generation: 0 without a table or beyond it
        test    %r9, %r9
        jz      3f
        cmp     (%r9), %r10
        jae     3f
        mov     8(%r9,%r10,8), %rax
3:
        cmp     kGlobPendGeneration(%r8), %rax
        jne     7f                          # released meanwhile: the full end reports it
        mov     %fs:kHoldWords, %rcx        # the slot words the hold was taken in
        cmp     $2, %rcx
        jb      7f
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %rax  # the thread's identity
        cmp     kSlotBias(%rcx), %rax
        jne     7f
        movq    $1, kSlotFast(%rcx)         # the biased section opens
        cmp     kSlotBias(%rcx), %rax       # and the bias still holds
        jne     6f
        mov     kGlobPendIndex(%r8), %r10
        cmp     (%rcx,%r10,8), %rax
        jne     6f                          # the word is not this thread's hold
        xor     %eax, %eax
        mov     %rax, (%rcx,%r10,8)         # the hold given back
        mov     %rax, kSlotFast(%rcx)       # the section closes
        mov     %rax, %fs:kHoldHeader       # the hold and the record end
        mov     %rax, %fs:kHoldWords
        pxor    %xmm0, %xmm0
        movups  %xmm0, kGlobPendHeader(%r8) # Header, Index
        movups  %xmm0, kGlobPendActive(%r8) # Active, ArrayNum
        ret
5:
        xor     %eax, %eax
        ret
6:
        movq    $0, kSlotFast(%rcx)
7:
        jmp     ExecEq_VARIANT_AfterFull
4:
        # A variant source (rsi its three words) holding a number, apart
        # from the destination's words: its value word is stored as that
        # number (rsi and rdx stay as they came for the full ways).
        cmp     $kTypeVariant, %rdx
        jne     9f
        cmp     $kDamagedBelow, %rsi
        jb      9f
        lea     23(%rsi), %r9               # the source overlaps the destination
        sub     %rdi, %r9
        cmp     $46, %r9
        jbe     9f
        movabs  $0xBFFFFFFFFFFFFFFF, %r10   # the type it holds, without the lock bit
        and     (%rsi), %r10
        lea     -kTypeFloat(%r10), %rax
        cmp     $2, %rax
        ja      9f
        lea     8(%rsi), %r11
        NUMBER_STORE %r10, %r11
        jmp     .Lhold
9:
        jmp     ExecEq_VARIANT_Full
        .cfi_endproc
        .size   ExecEq_VARIANT, .-ExecEq_VARIANT
        .size   ExecEq_VARIANT_Body, .-ExecEq_VARIANT_Body

# The plain copies of the float, int64 and int columns, by column (the
# typed store of array_thunks.S reads them too).
        .section .data.rel.ro,"aw"
        .p2align 3
        .globl  PlainCopies
        .hidden PlainCopies
PlainCopies:
        .quad   COP_ExecEq_FLOAT
        .quad   ExecEq_INT64
        .quad   COP_ExecEq_INT

        .section .note.GNU-stack,"",@progbits
