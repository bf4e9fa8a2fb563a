# Entries of the object layer that generated code calls with its module's
# ExecFuncTable in r12: each passes r12 on as one more argument to its C++
# body and tail-jumps there, keeping the caller's return address and stack
# (the bodies realign the stack themselves).

        .text

# CloneObject(dst rdi, src rsi) -> CloneObjectWith(dst, src, table rdx)
        .globl  CloneObject
        .type   CloneObject, @function
CloneObject:
        .cfi_startproc
        mov     %r12, %rdx
        jmp     CloneObjectWith@PLT
        .cfi_endproc
        .size   CloneObject, .-CloneObject

# copy_parent(args rdi) -> CopyParentWith(args, table rsi)
        .globl  copy_parent
        .type   copy_parent, @function
copy_parent:
        .cfi_startproc
        mov     %r12, %rsi
        jmp     CopyParentWith@PLT
        .cfi_endproc
        .size   copy_parent, .-copy_parent

        .section .note.GNU-stack,"",@progbits
