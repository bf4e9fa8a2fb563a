        .text
        .p2align 2

// The entry of variant assignment: ExecEq_VARIANT(dst x0, src x1, source
// type x2, destination kind x3) with the table in x20. The common number
// store of the x86-64 entry has no form here yet: every assignment takes
// the full way (ExecEq_VARIANT_Full), which makes the same store.
        .globl  ExecEq_VARIANT
        .type   ExecEq_VARIANT, %function
ExecEq_VARIANT:
        mov     x4, x20
        .globl  ExecEq_VARIANT_Body
        .type   ExecEq_VARIANT_Body, %function
ExecEq_VARIANT_Body:
        b       ExecEq_VARIANT_Full
        .size   ExecEq_VARIANT, .-ExecEq_VARIANT
        .size   ExecEq_VARIANT_Body, .-ExecEq_VARIANT_Body

        .section .note.GNU-stack,"",%progbits
