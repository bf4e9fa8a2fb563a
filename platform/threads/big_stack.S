# uint64_t platform_run_on_stack(fn, a, b, stack_top)
#   rdi = fn, rsi = a, rdx = b, rcx = 16-byte aligned top of the new stack.
# Calls fn(a, b) with rsp on the new stack and returns its result on the
# caller's stack. The caller's rsp is kept in rbx (callee-saved) across the
# call, so the frame chain through rbp stays intact for backtraces.
        .text
        .globl  platform_run_on_stack
        .type   platform_run_on_stack, @function
platform_run_on_stack:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        .cfi_offset %rbx, -24
        mov     %rsp, %rbx
        mov     %rcx, %rsp
        mov     %rdi, %rax
        mov     %rsi, %rdi
        mov     %rdx, %rsi
        call    *%rax
        mov     %rbx, %rsp
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   platform_run_on_stack, .-platform_run_on_stack
        .section .note.GNU-stack,"",@progbits
