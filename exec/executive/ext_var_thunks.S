# The entry of the external-variable write-back that generated code of the
# default form calls through ExecFuncTable word 238: the slot's address in
# rax (also pushed by the caller, who drops it). The caller keeps values in
# the pointer register and the scratch registers around the call, so every
# register but rax is kept; the body gets an aligned stack.

        .text

        .globl  SetExtVar
        .type   SetExtVar, @function
SetExtVar:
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
        mov     %rax, %rdi
        and     $-16, %rsp
        call    SetExtVarWith@PLT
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
        .size   SetExtVar, .-SetExtVar

        .section .note.GNU-stack,"",@progbits
