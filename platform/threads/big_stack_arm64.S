// uint64_t platform_run_on_stack(fn x0, a x1, b x2, stack_top x3)
// Calls fn(a, b) with sp at the 16-byte aligned stack_top and returns its
// result on the caller's own stack; x19 keeps that stack across the call,
// and the frame chain through x29 stays intact for backtraces.
        .text
        .p2align 2
        .globl  platform_run_on_stack
        .type   platform_run_on_stack, %function
platform_run_on_stack:
        .cfi_startproc
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset x29, -32
        .cfi_offset x30, -24
        mov     x29, sp
        str     x19, [sp, #16]
        .cfi_offset x19, -16
        mov     x19, sp
        and     x3, x3, #-16
        mov     sp, x3
        mov     x9, x0
        mov     x0, x1
        mov     x1, x2
        blr     x9
        mov     sp, x19
        ldr     x19, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   platform_run_on_stack, .-platform_run_on_stack
        .section .note.GNU-stack,"",%progbits
