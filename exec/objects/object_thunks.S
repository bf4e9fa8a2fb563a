# Entries of the object layer that generated code calls in registers of its
# own: the first two pass its module's ExecFuncTable (r12) on as one more
# argument to their C++ bodies (the clone's two arguments arrive on the
# stack), the releases at function return their list
# and thread context; each tail-jumps there, keeping the caller's return
# address and stack (the bodies realign the stack themselves).

        .text

# CloneObject: [rsp+8] dst, [rsp+16] src (pushed by the caller, dst last)
# -> CloneObjectWith(dst, src, table rdx)
        .globl  CloneObject
        .type   CloneObject, @function
CloneObject:
        .cfi_startproc
        mov     8(%rsp), %rdi
        mov     16(%rsp), %rsi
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

# The releases at function return. Generated code pushes the list {n,
# offset, ...} so that it lies at its stack pointer, and calls with its
# thread context in r13; above the return address the list goes on as the
# first argument, the context as the second. The list routines realign
# the stack themselves.
        .macro  LIST_ENTRY name, body
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        lea     8(%rsp), %rdi
        mov     %r13, %rsi
        jmp     \body@PLT
        .cfi_endproc
        .size   \name, .-\name
        .endm

        LIST_ENTRY FreeStrings, FreeStringList
        LIST_ENTRY FreeVariants, FreeVariantList
        LIST_ENTRY FreeObjectLocals, FreeObjectList

        .section .note.GNU-stack,"",@progbits
