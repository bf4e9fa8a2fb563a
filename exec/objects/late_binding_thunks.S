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

# LinkImportedGlobalsOnce: the GLOBAL directive's call with mode, block
# offset and count pushed in this order (the count lies next to the return
# address; the caller drops the three words) -> (count, offset, mode, table).
        .globl  LinkImportedGlobalsOnce
        .type   LinkImportedGlobalsOnce, @function
LinkImportedGlobalsOnce:
        .cfi_startproc
        mov     8(%rsp), %rdi
        mov     16(%rsp), %rsi
        mov     24(%rsp), %rdx
        mov     %r12, %rcx
        jmp     LinkImportedGlobalsOnceWith@PLT
        .cfi_endproc
        .size   LinkImportedGlobalsOnce, .-LinkImportedGlobalsOnce

# ResolveGlobalFuncByName(name, descriptor cell, module cell, line in
# rdi..rcx) -> ResolveGlobalFuncByNameWith(the four, context r13).
        .globl  ResolveGlobalFuncByName
        .type   ResolveGlobalFuncByName, @function
ResolveGlobalFuncByName:
        .cfi_startproc
        mov     %r13, %r8
        jmp     ResolveGlobalFuncByNameWith@PLT
        .cfi_endproc
        .size   ResolveGlobalFuncByName, .-ResolveGlobalFuncByName

# GetObjMemberByNameInCode(variant, name, result, cell, request in
# rdi..r8) -> GetObjMemberByNameWith(the five, context r13).
        .globl  GetObjMemberByNameInCode
        .type   GetObjMemberByNameInCode, @function
GetObjMemberByNameInCode:
        .cfi_startproc
        mov     %r13, %r9
        jmp     GetObjMemberByNameWith@PLT
        .cfi_endproc
        .size   GetObjMemberByNameInCode, .-GetObjMemberByNameInCode

# check_func_decl(a1..a6 in rdi..r9, the rest pushed by the calling code)
# -> CheckFuncDeclWith(a1..a6, block, context 0, table r12, context r13,
# current object r14). The calling code's pushes are the argument block from
# its byte 48 on (the address of the table word that receives the callee's
# ExecFuncTable, the module index of a call by name, then the argument
# pairs): the block starts 48 bytes below the first pushed word, and the
# context to prepare is the caller's own.
        .globl  check_func_decl
        .type   check_func_decl, @function
check_func_decl:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        and     $-16, %rsp
        sub     $8, %rsp
        push    %r14
        push    %r13
        push    %r12
        push    $0
        lea     -32(%rbp), %rax
        push    %rax
        call    CheckFuncDeclWith@PLT
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   check_func_decl, .-check_func_decl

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
