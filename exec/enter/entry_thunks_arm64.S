// Entry code of the executive in AArch64 assembly: what needs the registers
// of generated code (x20 the ExecFuncTable, x21 the ThreadContext).

        .text

// uint64_t ExecCallWithRegs(uint64_t target x0, ExecFuncTable* table x1,
//                           ThreadContext* context x2, const uint64_t* args x3)
//
// Calls target with x20 = table, x21 = context, args[0..5] in x0..x5 and
// the same six words as a block at the bottom of the outgoing stack (the
// callee finds args[i] at [sp + 8i]). Saves and restores the callee-saved
// registers it uses.
        .p2align 2
        .globl  ExecCallWithRegs
        .type   ExecCallWithRegs, %function
ExecCallWithRegs:
        .cfi_startproc
        sub     sp, sp, #80
        .cfi_def_cfa_offset 80
        stp     x29, x30, [sp, #48]
        .cfi_offset x29, -32
        .cfi_offset x30, -24
        add     x29, sp, #48
        stp     x20, x21, [sp, #64]
        .cfi_offset x20, -16
        .cfi_offset x21, -8
        mov     x9, x0
        mov     x20, x1
        mov     x21, x2
        ldp     x0, x1, [x3, #0]
        ldp     x2, x4, [x3, #16]
        ldp     x5, x6, [x3, #32]
        stp     x0, x1, [sp, #0]
        stp     x2, x4, [sp, #16]
        stp     x5, x6, [sp, #32]
        mov     x3, x4
        mov     x4, x5
        mov     x5, x6
        blr     x9
        ldp     x20, x21, [sp, #64]
        ldp     x29, x30, [sp, #48]
        add     sp, sp, #80
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   ExecCallWithRegs, .-ExecCallWithRegs

        .section .note.GNU-stack,"",%progbits
