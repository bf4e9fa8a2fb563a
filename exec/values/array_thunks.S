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

ARRAY_FROM_STACK ArrayGetFromStack, ArrayGet, ArrayGetOne
ARRAY_FROM_STACK ArraySetFromStack, ArraySet, ArraySetOne

        .section .note.GNU-stack,"",@progbits
