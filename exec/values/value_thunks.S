# Entries of the value layer in x86-64 assembly: generated code calls the
# VARIANT cells, logical not of a variant and the conversion service with
# its module's ExecFuncTable in r12 (variant assignment has an entry of its
# own, variant_assign_entry.S). Each entry
# passes r12 on as one more argument to its C++ body and tail-jumps there,
# keeping the caller's return address and stack (the bodies realign the
# stack themselves).

        .text

# Two-operand VARIANT cell: (left rdi, right rsi, right type rdx) -> the
# body gets the table as its fourth argument (rcx).
.macro VARIANT_BINARY name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %r12, %rcx
        jmp     \name\()_Body@PLT
        .cfi_endproc
        .size   \name, .-\name
.endm

# One-operand entry: (operand rdi) -> the table as the second argument (rsi).
.macro VARIANT_UNARY name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %r12, %rsi
        jmp     \name\()_Body@PLT
        .cfi_endproc
        .size   \name, .-\name
.endm

# Four-argument entry: (rdi, rsi, rdx, rcx) -> the table as the fifth (r8).
.macro TABLE_FIFTH name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %r12, %r8
        jmp     \name\()_Body@PLT
        .cfi_endproc
        .size   \name, .-\name
.endm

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

# uint64_t ExecCallCell(routine rdi, table rsi, a0 rdx, a1 rcx, a2 r8, a3 r9)
#
# Calls a cell routine as generated code does: r12 = table, the four
# operands in rdi, rsi, rdx, rcx. r12 is the caller's callee-saved register,
# so it is kept on the stack around the call (which also leaves rsp 16-byte
# aligned at the call).
        .globl  ExecCallCell
        .type   ExecCallCell, @function
ExecCallCell:
        .cfi_startproc
        push    %r12
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r12, -16
        mov     %rsi, %r12
        mov     %rdi, %rax
        mov     %rdx, %rdi
        mov     %rcx, %rsi
        mov     %r8, %rdx
        mov     %r9, %rcx
        call    *%rax
        pop     %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        ret
        .cfi_endproc
        .size   ExecCallCell, .-ExecCallCell

        .section .note.GNU-stack,"",@progbits
