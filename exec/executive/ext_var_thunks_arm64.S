// The entries of the external variables that generated code calls through
// its ExecFuncTable, on AArch64: the write-back (word 238) with the slot's
// address in x0, the result register, the read (word 239) and the second
// call with the slot's address at the caller's sp; the caller drops that
// word. The caller keeps values in the scratch registers around the call,
// so every integer register but x0 is kept.
        .text

// EXT_VAR_ENTRY name, body, from_stack: name(...) -> body(slot)
.macro EXT_VAR_ENTRY name, body, from_stack
        .globl  \name
        .type   \name, %function
\name:
        .cfi_startproc
        .if \from_stack
        ldr     x0, [sp]
        .endif
        stp     x29, x30, [sp, #-160]!
        .cfi_def_cfa_offset 160
        .cfi_offset x29, -160
        .cfi_offset x30, -152
        mov     x29, sp
        stp     x1, x2, [sp, #16]
        stp     x3, x4, [sp, #32]
        stp     x5, x6, [sp, #48]
        stp     x7, x8, [sp, #64]
        stp     x9, x10, [sp, #80]
        stp     x11, x12, [sp, #96]
        stp     x13, x14, [sp, #112]
        stp     x15, x16, [sp, #128]
        str     x17, [sp, #144]
        bl      \body
        ldp     x1, x2, [sp, #16]
        ldp     x3, x4, [sp, #32]
        ldp     x5, x6, [sp, #48]
        ldp     x7, x8, [sp, #64]
        ldp     x9, x10, [sp, #80]
        ldp     x11, x12, [sp, #96]
        ldp     x13, x14, [sp, #112]
        ldp     x15, x16, [sp, #128]
        ldr     x17, [sp, #144]
        ldp     x29, x30, [sp], #160
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

        .p2align 2
        EXT_VAR_ENTRY GetExtVar, GetExtVarWith, 1
        EXT_VAR_ENTRY CallExtVarSecond, CallExtVarSecondWith, 1
        EXT_VAR_ENTRY SetExtVar, SetExtVarWith, 0

        .section .note.GNU-stack,"",%progbits
