# Calls an array entry of generated code as generated code does: the pairs
# pushed (the first subscript's tag lowest), the arguments in rdi, rsi, rdx
# and rcx, the pairs dropped after. ArrayThunkProbe makes the call with the
# stack 8 bytes off its alignment, ArrayThunkProbeAligned with it aligned
# as at any call; the entries take a way of their own for each.
#
# Variant* ArrayThunkProbe(uint64_t entry rdi, uint64_t count rsi,
#                          Variant* array rdx, const uint64_t* pairs rcx,
#                          uint64_t n r8, int64_t* drift r9)
# pairs[2i] is subscript i's tag, pairs[2i + 1] its value's address; *drift
# receives the stack pointer's change across the call (0 when balanced).

        .text
.macro ARRAY_THUNK_PROBE name, pad
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        mov     %rdi, %r14                  # the entry
        mov     %r8, %rbx                   # n
        mov     %r9, %r12                   # drift
        sub     $\pad, %rsp                 # 8 off alignment at the call with pad 0
        mov     %rsp, %r13
        mov     %rbx, %rax
1:
        test    %rax, %rax
        jz      2f
        dec     %rax
        mov     %rax, %r10
        shl     $4, %r10
        push    8(%rcx,%r10)                # the value's address
        push    (%rcx,%r10)                 # the tag
        jmp     1b
2:
        mov     %rsi, %rdi
        mov     %rdx, %rsi
        mov     $7, %edx                    # a line
        xor     %ecx, %ecx
        call    *%r14
        mov     %rbx, %rcx
        shl     $4, %rcx
        add     %rcx, %rsp
        mov     %r13, %rcx
        sub     %rsp, %rcx
        mov     %rcx, (%r12)
        add     $\pad, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

ARRAY_THUNK_PROBE ArrayThunkProbe, 0
ARRAY_THUNK_PROBE ArrayThunkProbeAligned, 8


# Calls the typed store as generated code does: one pair pushed, the count
# 1, the array, a line and the mode in rdi, rsi, rdx and rcx, the source's
# address and type in r8 and r9, the table in r12 and the calling thread's
# context in r13; the pair dropped after. TypedStoreProbe makes the call
# with the stack 8 bytes off its alignment, TypedStoreProbeAligned with it
# aligned.
#
# Variant* TypedStoreProbe(uint64_t entry rdi, Variant* array rsi,
#                          const uint64_t* pair rdx, const void* source rcx,
#                          uint64_t type r8, ExecFuncTable* table r9)
.macro TYPED_STORE_PROBE name, pad
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        mov     %rdi, %r14                  # the entry
        mov     %r9, %r12                   # the table
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %r13
        sub     $\pad, %rsp                 # 8 off alignment at the call with pad 0
        push    8(%rdx)                     # the value's address
        push    (%rdx)                      # the tag
        mov     %r8, %r9                    # the type
        mov     %rcx, %r8                   # the source
        mov     $1, %edi
        mov     $7, %edx                    # a line
        xor     %ecx, %ecx
        call    *%r14
        add     $16, %rsp
        add     $\pad, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

TYPED_STORE_PROBE TypedStoreProbe, 0
TYPED_STORE_PROBE TypedStoreProbeAligned, 8

        .section .note.GNU-stack,"",@progbits
