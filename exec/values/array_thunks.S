# The array services as generated code calls them: the count, the array's
# variant, the source line and (for a store) the temporary's mode in rdi,
# rsi, rdx and rcx, and the subscripts on the stack above the return
# address as (tag, address) pairs, the first subscript's pair lowest. For
# any count but one, each entry copies the pairs into IndexDescriptors (tag
# as the kind, the address as the value) on its own aligned stack and calls
# the C++ routine with the list as its fifth argument. The caller drops its
# pairs.
#
# The subscript count is the low 30 bits of the count word (bit 30 is the
# read flag of ArrayGet); a count beyond kArrayThunkPairLimit is passed as
# 0, which both routines answer without reading a subscript. One subscript,
# the common case, has a straight way without a descriptor: ArraySetOne or
# ArrayGetOne reads the pair where the caller pushed it, as its seventh and
# eighth arguments, and gets the caller's return address in r9. With the
# stack as aligned as at any call the entry jumps there; 8 bytes off, it
# pushes the pair again, which aligns it, and calls.

        .text

.set kArrayThunkPairLimit, 4096

.macro ARRAY_FROM_STACK name, target, one
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %edi, %eax
        and     $0x3FFFFFFF, %eax
        cmp     $1, %eax
        jne     4f
        mov     (%rsp), %r9                 # the caller's return address
        test    $8, %spl
        jz      5f
        jmp     \one@PLT                    # aligned: the pair is its 7th and 8th arguments
5:
        push    16(%rsp)                    # the value's address
        .cfi_adjust_cfa_offset 8
        push    16(%rsp)                    # the tag
        .cfi_adjust_cfa_offset 8
        call    \one@PLT
        add     $16, %rsp
        .cfi_adjust_cfa_offset -16
        ret
4:
        push    %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        mov     %edi, %ebx
        and     $0x3FFFFFFF, %ebx           # the subscripts
        cmp     $kArrayThunkPairLimit, %rbx
        jbe     1f
        xor     %ebx, %ebx
        and     $0x40000000, %edi           # keep the read flag only
1:
        mov     %rbx, %rax
        shl     $5, %rax                    # 32 bytes a descriptor
        sub     %rax, %rsp
        and     $-16, %rsp
        xor     %r12d, %r12d
2:
        cmp     %rbx, %r12
        jae     3f
        mov     %r12, %rax
        shl     $4, %rax
        mov     16(%rbp,%rax), %r8          # the tag
        mov     24(%rbp,%rax), %r9          # the value's address
        mov     %r12, %rax
        shl     $5, %rax
        mov     %r8, (%rsp,%rax)
        movq    $0, 8(%rsp,%rax)
        mov     %r9, 16(%rsp,%rax)
        movq    $0, 24(%rsp,%rax)
        inc     %r12
        jmp     2b
3:
        mov     %rsp, %r8
        call    \target@PLT
        lea     -16(%rbp), %rsp
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

ARRAY_FROM_STACK ArrayGetFromStackAny, ArrayGet, ArrayGetOne
        .hidden ArrayGetFromStackAny
ARRAY_FROM_STACK ArraySetFromStack, ArraySet, ArraySetOne

# The words and constants the common read below reads, as the C++ side has
# them (array_access.cpp asserts each one).
.set kTcExecTable, 0x2f0            # ThreadContext::ExecTable
.set kGlobCurExec, 0                # ExecTableBlock::CurExec
.set kGlobSnapshotPos, 0x17d0       # ExecTableBlock::Arr.SnapshotPos
.set kGlobSnapshotRing, 0x17d8      # ExecTableBlock::Arr.SnapshotRing
.set kExecVarrayCount, 0x8a8        # TScriptExec::VarrayCount
.set kExecVarrayTbl, 0x8b8          # TScriptExec::VarrayTbl
.set kHdrRefNum, 8                  # VarrayHeader; its cells follow it at 64
.set kHdrArrNum, 16
.set kHdrCapacity, 32
.set kHdrOwner, 40
.set kHdrSlotWords, 48
.set kHdrCells, 64
.set kSlotBias, -32                 # the bias and the fast word before the slot words
.set kSlotFast, -24
.set kTypeArray, 9
.set kArrCellLimit, 0x4000000
.set kPlausibleAddressMin, 0x10000
.set kSnapshotRingMask, 63
.set kOneSnapshotRead, 0x40000001   # one subscript with the read flag

# The entry of reads: the common read, a copy of a cell, runs here whole as
# ArrayGet makes it: one integer subscript with the read flag into an
# array whose header is sane, that is neither frozen nor owned, the cell in
# use, the slot words biased to the calling thread and the cell free or
# held by this thread, copied inside the biased section into the thread's
# next ring cell. Any other case, before anything changed, goes on through
# the entry of every read (ArrayGetFromStackAny), which makes the read in
# full; a biased section found ended is closed first.
        .globl  ArrayGetFromStack
        .type   ArrayGetFromStack, @function
ArrayGetFromStack:
        .cfi_startproc
        cmp     $kOneSnapshotRead, %rdi
        jne     9f
        mov     8(%rsp), %rax               # the tag: kinds 1 and 3 are keys or variants
        or      $2, %rax
        cmp     $3, %rax
        je      9f
        mov     _ZN3zav20platform_tls_contextE@gottpoff(%rip), %r8
        mov     %fs:(%r8), %r8
        test    %r8, %r8
        jz      9f
        mov     kTcExecTable(%r8), %r8      # the thread's globals block
        test    %r8, %r8
        jz      9f
        mov     kGlobCurExec(%r8), %r9      # the executive
        test    %r9, %r9
        jz      9f
        movabs  $0xBFFFFFFFFFFFFFFF, %rax   # the type without the lock bit
        and     (%rsi), %rax
        cmp     $kTypeArray, %rax
        jne     9f
        mov     8(%rsi), %r10
        dec     %r10                        # the slot (past the count for array number 0)
        mov     kExecVarrayCount(%r9), %rcx
        cmp     %rcx, %r10
        jae     9f
        mov     kExecVarrayTbl(%r9), %r11
        test    %r11, %r11
        jz      9f
        mov     (%r11,%r10,8), %r11         # the table word: a header address above the count
        lea     -kPlausibleAddressMin(%r11), %rax
        movabs  $((1 << 48) - kPlausibleAddressMin), %rdx
        cmp     %rdx, %rax
        jae     9f
        cmp     %r11, %rcx
        jae     9f
        mov     kHdrCapacity(%r11), %rax
        cmp     $kArrCellLimit, %rax
        ja      9f
        mov     kHdrArrNum(%r11), %rdx      # the cells in use, within the capacity if any
        test    %rax, %rax
        jnz     1f
        mov     $kArrCellLimit, %eax
1:
        cmp     %rax, %rdx
        ja      9f
        cmpq    $0, kHdrRefNum(%r11)        # frozen: bit 63
        js      9f
        cmpq    $0, kHdrOwner(%r11)
        jne     9f
        mov     16(%rsp), %rax
        mov     (%rax), %r10                # the index
        cmp     %rdx, %r10
        jae     9f
        mov     _ZN3zav4exec7stripes8tls_selfE@gottpoff(%rip), %rax
        mov     %fs:(%rax), %rcx            # the thread's identity
        test    %rcx, %rcx
        jz      9f
        mov     kHdrSlotWords(%r11), %rax
        cmp     $2, %rax
        jb      9f
        cmp     kSlotBias(%rax), %rcx
        jne     9f
        movq    $1, kSlotFast(%rax)         # the biased section opens
        cmp     kSlotBias(%rax), %rcx       # and the bias still holds
        jne     8f
        mov     (%rax,%r10,8), %rdx         # the cell's slot word: free or this thread's
        test    %rdx, %rdx
        jz      2f
        cmp     %rdx, %rcx
        jne     8f
2:
        mov     kGlobSnapshotPos(%r8), %rdx
        lea     1(%rdx), %rcx
        and     $kSnapshotRingMask, %ecx
        mov     %rcx, kGlobSnapshotPos(%r8)
        lea     (%rdx,%rdx,2), %rdx
        lea     kGlobSnapshotRing(%r8,%rdx,8), %rdx
        lea     (%r10,%r10,2), %r10
        lea     kHdrCells(%r11,%r10,8), %r11
        mov     (%r11), %rcx
        mov     %rcx, (%rdx)
        mov     8(%r11), %rcx
        mov     %rcx, 8(%rdx)
        mov     16(%r11), %rcx
        mov     %rcx, 16(%rdx)
        movq    $0, kSlotFast(%rax)         # the section closes
        mov     %rdx, %rax
        ret
8:
        movq    $0, kSlotFast(%rax)
9:
        jmp     ArrayGetFromStackAny
        .cfi_endproc
        .size   ArrayGetFromStack, .-ArrayGetFromStack

        .section .note.GNU-stack,"",@progbits
