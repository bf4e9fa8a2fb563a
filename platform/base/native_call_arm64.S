// uint64_t platform_native_invoke(const void* fn x0, const NativeCallFrame* x1)
// Calls fn with the frame's words under AAPCS64: gp[0..5] in x0 to x5,
// fp[0..7] in d0 to d7, and the frame's stack words, filled in the System V
// order (the seventh integer argument first), go to x6 and x7 before the
// rest lands on the stack, lowest address first. nfp has no role here.
        .text
        .p2align 2
        .globl  platform_native_invoke
        .type   platform_native_invoke, %function
platform_native_invoke:
        .cfi_startproc
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset x29, -32
        .cfi_offset x30, -24
        mov     x29, sp
        stp     x19, x20, [sp, #16]
        .cfi_offset x19, -16
        .cfi_offset x20, -8
        mov     x19, x0                 // fn
        mov     x20, x1                 // frame
        ldr     x10, [x20, #112]        // stack words
        ldr     x11, [x20, #120]        // nstack
        mov     x6, #0
        mov     x7, #0
        cbz     x11, 2f
        ldr     x6, [x10], #8
        sub     x11, x11, #1
        cbz     x11, 2f
        ldr     x7, [x10], #8
        sub     x11, x11, #1
        lsl     x12, x11, #3
        add     x12, x12, #15
        and     x12, x12, #-16
        sub     sp, sp, x12
        mov     x13, #0
1:      cmp     x13, x11
        b.hs    2f
        ldr     x14, [x10, x13, lsl #3]
        str     x14, [sp, x13, lsl #3]
        add     x13, x13, #1
        b       1b
2:      ldp     d0, d1, [x20, #48]
        ldp     d2, d3, [x20, #64]
        ldp     d4, d5, [x20, #80]
        ldp     d6, d7, [x20, #96]
        ldp     x0, x1, [x20, #0]
        ldp     x2, x3, [x20, #16]
        ldp     x4, x5, [x20, #32]
        blr     x19
        mov     sp, x29
        ldp     x19, x20, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   platform_native_invoke, .-platform_native_invoke
        .section .note.GNU-stack,"",%progbits
