# The entries of the external variables that generated code of the
# default form calls through its ExecFuncTable: the write-back (word 238)
# with the slot's address in rax, the read (word 239) with the slot's
# address pushed just above the return address (and in rcx); the caller
# drops the pushed word. The caller keeps values in the pointer register
# and the scratch registers around the call, so every register but rax is
# kept; the body gets an aligned stack and the slot as its argument.

        .text

# EXT_VAR_ENTRY name, body, source: name(...) -> body(slot from source)
.macro EXT_VAR_ENTRY name, body, source
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rcx
        push    %rdx
        push    %rsi
        push    %rdi
        push    %r8
        push    %r9
        push    %r10
        push    %r11
        mov     \source, %rdi
        and     $-16, %rsp
        call    \body@PLT
        lea     -64(%rbp), %rsp
        pop     %r11
        pop     %r10
        pop     %r9
        pop     %r8
        pop     %rdi
        pop     %rsi
        pop     %rdx
        pop     %rcx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

# The pushed slot lies at 16(%rbp): above the saved rbp and the return address.
        EXT_VAR_ENTRY GetExtVar, GetExtVarWith, 16(%rbp)
        EXT_VAR_ENTRY CallExtVarSecond, CallExtVarSecondWith, 16(%rbp)

        EXT_VAR_ENTRY SetExtVar, SetExtVarWith, %rax

        .section .note.GNU-stack,"",@progbits
