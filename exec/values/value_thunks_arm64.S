// Entries of the value layer in AArch64 assembly: generated code calls the
// VARIANT cells, logical not of a variant and the conversion service with
// its module's ExecFuncTable in x20. Each entry passes x20 on as one more
// argument to its C++ body and branches there, keeping the caller's x30.

        .text

// Two-operand VARIANT cell: (left x0, right x1, right type x2) -> the body
// gets the table as its fourth argument (x3).
.macro VARIANT_BINARY name
        .globl  \name
        .type   \name, %function
\name:
        mov     x3, x20
        b       \name\()_Body
        .size   \name, .-\name
.endm

// One-operand entry: (operand x0) -> the table as the second argument (x1).
.macro VARIANT_UNARY name
        .globl  \name
        .type   \name, %function
\name:
        mov     x1, x20
        b       \name\()_Body
        .size   \name, .-\name
.endm

// Four-argument entry: (x0, x1, x2, x3) -> the table as the fifth (x4).
.macro TABLE_FIFTH name
        .globl  \name
        .type   \name, %function
\name:
        mov     x4, x20
        b       \name\()_Body
        .size   \name, .-\name
.endm

        .p2align 2
        VARIANT_BINARY ExecMulEq_VARIANT
        VARIANT_BINARY ExecDivEq_VARIANT
        VARIANT_BINARY ExecMinusEq_VARIANT
        VARIANT_BINARY ExecPlusEq_VARIANT
        VARIANT_BINARY ExecLogOr_VARIANT
        VARIANT_BINARY ExecLogAnd_VARIANT
        VARIANT_BINARY ExecBior_VARIANT
        VARIANT_BINARY ExecBeor_VARIANT
        VARIANT_BINARY ExecAnd_VARIANT
        VARIANT_BINARY ExecNotEq_VARIANT
        VARIANT_BINARY ExecEqEq_VARIANT
        VARIANT_BINARY ExecMoreEq_VARIANT
        VARIANT_BINARY ExecNotMore_VARIANT
        VARIANT_BINARY ExecMore_VARIANT
        VARIANT_BINARY ExecLessEq_VARIANT
        VARIANT_BINARY ExecNotLess_VARIANT
        VARIANT_BINARY ExecLess_VARIANT
        VARIANT_BINARY ExecRShift_VARIANT
        VARIANT_BINARY ExecLShift_VARIANT
        VARIANT_BINARY ExecMod_VARIANT
        VARIANT_BINARY ExecDot_VARIANT
        VARIANT_BINARY ExecCross_VARIANT

        VARIANT_UNARY ExecUnNot_VARIANT
        VARIANT_UNARY ExecUnMinus_VARIANT
        VARIANT_UNARY ExecUnPlus_VARIANT
        VARIANT_UNARY ExecInc_VARIANT
        VARIANT_UNARY ExecDec_VARIANT
        VARIANT_UNARY ExecLogNot_VARIANT

        TABLE_FIFTH ExecConvert

// uint64_t ExecCallCell(routine x0, table x1, a0 x2, a1 x3, a2 x4, a3 x5)
// Calls a cell routine as generated code does: x20 = table, the four
// operands in x0..x3. x20 is callee-saved, so it is kept around the call.
        .globl  ExecCallCell
        .type   ExecCallCell, %function
ExecCallCell:
        .cfi_startproc
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset x29, -32
        .cfi_offset x30, -24
        mov     x29, sp
        str     x20, [sp, #16]
        .cfi_offset x20, -16
        mov     x20, x1
        mov     x9, x0
        mov     x0, x2
        mov     x1, x3
        mov     x2, x4
        mov     x3, x5
        blr     x9
        ldr     x20, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   ExecCallCell, .-ExecCallCell

        .section .note.GNU-stack,"",%progbits
