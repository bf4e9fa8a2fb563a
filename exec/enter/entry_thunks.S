# Entry code of the executive in x86-64 assembly: what needs the registers
# of generated code (r12 the ExecFuncTable, r13 the ThreadContext).

        .text

# uint64_t ExecCallWithRegs(uint64_t target rdi, ExecFuncTable* table rsi,
#                           ThreadContext* context rdx, const uint64_t* args rcx)
#
# Calls target with r12 = table, r13 = context, args[0..5] in rdi..r9 and
# the same six words as a block at the bottom of the outgoing stack (the
# callee finds args[i] at [rsp + 8 + 8i]); rsp is 16-byte aligned at the
# call. Saves and restores the callee-saved registers it uses.
        .globl  ExecCallWithRegs
        .type   ExecCallWithRegs, @function
ExecCallWithRegs:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %r12
        push    %r13
        push    %r14
        push    %rbx
        mov     %rdi, %r14              # target
        mov     %rsi, %r12              # table
        mov     %rdx, %r13              # context
        mov     %rcx, %rbx              # args
        sub     $48, %rsp
        mov     0(%rbx), %rax
        mov     %rax, 0(%rsp)
        mov     8(%rbx), %rax
        mov     %rax, 8(%rsp)
        mov     16(%rbx), %rax
        mov     %rax, 16(%rsp)
        mov     24(%rbx), %rax
        mov     %rax, 24(%rsp)
        mov     32(%rbx), %rax
        mov     %rax, 32(%rsp)
        mov     40(%rbx), %rax
        mov     %rax, 40(%rsp)
        mov     0(%rbx), %rdi
        mov     8(%rbx), %rsi
        mov     16(%rbx), %rdx
        mov     24(%rbx), %rcx
        mov     32(%rbx), %r8
        mov     40(%rbx), %r9
        call    *%r14
        lea     -32(%rbp), %rsp
        pop     %rbx
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   ExecCallWithRegs, .-ExecCallWithRegs

        .section .note.GNU-stack,"",@progbits
