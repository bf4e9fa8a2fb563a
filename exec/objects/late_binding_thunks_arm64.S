// Entries of the late-binding services on AArch64: most pass the module's
// ExecFuncTable (x20) on as their second argument and branch to the C++
// body (nameWith), keeping x30.
        .text
        .p2align 2

.macro TABLE_SECOND name
        .globl  \name
        .type   \name, %function
\name:
        mov     x1, x20
        b       \name\()With
        .size   \name, .-\name
.endm

// LinkImportedGlobalsOnce: count, offset and mode pushed at the caller's
// sp, 16 bytes a word, in this order -> (count, offset, mode, table).
        .globl  LinkImportedGlobalsOnce
        .type   LinkImportedGlobalsOnce, %function
LinkImportedGlobalsOnce:
        ldr     x0, [sp]
        ldr     x1, [sp, #16]
        ldr     x2, [sp, #32]
        mov     x3, x20
        b       LinkImportedGlobalsOnceWith
        .size   LinkImportedGlobalsOnce, .-LinkImportedGlobalsOnce

// ResolveGlobalFuncByName(name, descriptor cell, module cell, line in
// x0..x3) -> ResolveGlobalFuncByNameWith(the four, context x21).
        .globl  ResolveGlobalFuncByName
        .type   ResolveGlobalFuncByName, %function
ResolveGlobalFuncByName:
        mov     x4, x21
        b       ResolveGlobalFuncByNameWith
        .size   ResolveGlobalFuncByName, .-ResolveGlobalFuncByName

// GetObjMemberByNameInCode(variant, name, result, cell, request in
// x0..x4) -> GetObjMemberByNameWith(the five, context x21).
        .globl  GetObjMemberByNameInCode
        .type   GetObjMemberByNameInCode, %function
GetObjMemberByNameInCode:
        mov     x5, x21
        b       GetObjMemberByNameWith
        .size   GetObjMemberByNameInCode, .-GetObjMemberByNameInCode

// check_func_decl(a1..a6, block, context in x0..x7): generated code has
// copied the pushed words into one block of 8-byte words itself (x6) and
// names the context to prepare (x7)
// -> CheckFuncDeclWith(a1..a6, block, context, table x20, context x21,
// current object x22).
        .globl  check_func_decl
        .type   check_func_decl, %function
check_func_decl:
        .cfi_startproc
        // The three words go at the bottom of the frame, where the callee
        // finds its stack arguments: x29 and x30 sit above them.
        sub     sp, sp, #48
        .cfi_def_cfa_offset 48
        stp     x29, x30, [sp, #32]
        .cfi_offset x29, -16
        .cfi_offset x30, -8
        add     x29, sp, #32
        stp     x20, x21, [sp, #0]
        str     x22, [sp, #16]
        bl      CheckFuncDeclWith
        ldp     x29, x30, [sp, #32]
        add     sp, sp, #48
        .cfi_def_cfa_offset 0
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

        .section .note.GNU-stack,"",%progbits
