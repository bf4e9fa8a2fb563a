# Entries of the late-binding services and built-ins that generated code
# calls with its module's ExecFuncTable in r12: each passes r12 on as one
# more argument to its C++ body and tail-jumps there, keeping the caller's
# return address and stack (the bodies realign the stack themselves).

        .text

# name(args rdi) -> nameWith(args, table rsi)
.macro TABLE_SECOND name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %r12, %rsi
        jmp     \name\()With@PLT
        .cfi_endproc
        .size   \name, .-\name
.endm

# LinkImportedGlobalsOnce(count rdi, offset rsi, mode rdx) -> the table as rcx.
        .globl  LinkImportedGlobalsOnce
        .type   LinkImportedGlobalsOnce, @function
LinkImportedGlobalsOnce:
        .cfi_startproc
        mov     %r12, %rcx
        jmp     LinkImportedGlobalsOnceWith@PLT
        .cfi_endproc
        .size   LinkImportedGlobalsOnce, .-LinkImportedGlobalsOnce

        TABLE_SECOND is_such_class
        TABLE_SECOND GetClassHandle
        TABLE_SECOND GetClassHandleO
        TABLE_SECOND GetClassHandleByTemplId
        TABLE_SECOND GetClassNameByTemplId
        TABLE_SECOND GetClassName
        TABLE_SECOND GetClassNameV
        TABLE_SECOND GetFirstClassMember
        TABLE_SECOND GetNextClassMember
        TABLE_SECOND GetClassMemberName
        TABLE_SECOND GetClassMemberOff
        TABLE_SECOND GetClassMemberType
        TABLE_SECOND GetFirstClassFunc
        TABLE_SECOND GetNextClassFunc
        TABLE_SECOND GetClassFuncName
        TABLE_SECOND GetClassFuncVirtNum
        TABLE_SECOND GetLastFuncIndex
        TABLE_SECOND GetClassAttribTable
        TABLE_SECOND GetClassAttribTableFH
        TABLE_SECOND GetMmAttribTable
        TABLE_SECOND FindInAttribTable
        TABLE_SECOND MFindInAttribTable
        TABLE_SECOND GetAttribValue
        TABLE_SECOND ObjLock
        TABLE_SECOND ObjUnlock
        TABLE_SECOND variant_lock
        TABLE_SECOND variant_unlock
        TABLE_SECOND array_lock
        TABLE_SECOND array_unlock

        .section .note.GNU-stack,"",@progbits
