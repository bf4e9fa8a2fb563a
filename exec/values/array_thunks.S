# The array services as generated code calls them: the count, the array's
# variant, the source line and (for a store) the temporary's mode in rdi,
# rsi, rdx and rcx, and the subscripts on the stack above the return
# address as (tag, address) pairs, the first subscript's pair lowest. Each
# entry copies the pairs into IndexDescriptors (tag as the kind, the
# address as the value) on its own aligned stack and calls the C++ routine
# with the list as its fifth argument. The caller drops its pairs.
#
# The subscript count is the low 30 bits of the count word (bit 30 is the
# read flag of ArrayGet); a count beyond kArrayThunkPairLimit is passed as
# 0, which both routines answer without reading a subscript. One subscript,
# the common case, has a straight way: its one descriptor is written
# without the copy loop and the saved registers, the call the same.

        .text

.set kArrayThunkPairLimit, 4096

.macro ARRAY_FROM_STACK name, target
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        mov     %edi, %eax
        and     $0x3FFFFFFF, %eax
        cmp     $1, %eax
        jne     4f
        sub     $32, %rsp
        and     $-16, %rsp
        mov     16(%rbp), %r10              # the tag
        mov     24(%rbp), %r11              # the value's address
        mov     %r10, (%rsp)
        movq    $0, 8(%rsp)
        mov     %r11, 16(%rsp)
        movq    $0, 24(%rsp)
        mov     %rsp, %r8
        call    \target@PLT
        leave
        .cfi_remember_state
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_restore_state
4:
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

ARRAY_FROM_STACK ArrayGetFromStack, ArrayGet
ARRAY_FROM_STACK ArraySetFromStack, ArraySet

        .section .note.GNU-stack,"",@progbits
