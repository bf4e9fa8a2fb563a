// Entries of the object layer that generated code calls in registers of its
// own, on AArch64: the first two pass its module's ExecFuncTable (x20) on
// as one more argument to their C++ bodies (the clone's two arguments
// arrive at the caller's sp), the releases at function return their list
// and thread context (x4 and x5, the list a block of words at sp); each
// branches there, keeping x30.
        .text
        .p2align 2

// CloneObject: [sp] dst, [sp+16] src (pushed words take 16 bytes each)
// -> CloneObjectWith(dst, src, table x2)
        .globl  CloneObject
        .type   CloneObject, %function
CloneObject:
        ldr     x0, [sp]
        ldr     x1, [sp, #16]
        mov     x2, x20
        b       CloneObjectWith
        .size   CloneObject, .-CloneObject

// copy_parent(x0) -> CopyParentWith(x0, table x1)
        .globl  copy_parent
        .type   copy_parent, %function
copy_parent:
        mov     x1, x20
        b       CopyParentWith
        .size   copy_parent, .-copy_parent

        .macro  LIST_ENTRY name, body
        .globl  \name
        .type   \name, %function
\name:
        mov     x0, x4
        mov     x1, x5
        b       \body
        .size   \name, .-\name
        .endm

        LIST_ENTRY FreeStrings, FreeStringList
        LIST_ENTRY FreeVariants, FreeVariantList
        LIST_ENTRY FreeObjectLocals, FreeObjectList

        .section .note.GNU-stack,"",%progbits
