// The array services as generated code calls them on AArch64: the count,
// the array's variant, the source line and (for a store) the temporary's
// mode in x0..x3, and the subscripts at the caller's sp as (tag, address)
// pairs, the first subscript's pair lowest. Each pushed word takes a slot
// of 16 bytes (sp stays 16-aligned), so a pair is 32 bytes, its address
// word 16 above its tag. The caller drops its pairs.
//
// One subscript, the common case, goes straight to ArraySetOne or
// ArrayGetOne with the caller's return address as the sixth argument and
// the pair as the seventh and eighth (x6, x7). Any other count copies the
// pairs into IndexDescriptors (tag as the kind, the address as the value)
// on this entry's own stack and calls ArraySet or ArrayGet with the list as
// the fifth argument. A count beyond kArrayThunkPairLimit is passed as 0
// (with the read flag, bit 30, kept), which both routines answer without
// reading a subscript. The whole common store and read of the x86-64
// entries have no AArch64 form yet: these are their full ways.

        .text

.set kArrayThunkPairLimit, 4096

.macro ARRAY_FROM_STACK name, target, one
        .globl  \name
        .type   \name, %function
\name:
        .cfi_startproc
        and     w9, w0, #0x3FFFFFFF
        cmp     w9, #1
        b.ne    4f
        mov     x5, x30                     // the caller's return address
        ldr     x6, [sp]                    // the pair
        ldr     x7, [sp, #16]
        b       \one
4:
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset x29, -32
        .cfi_offset x30, -24
        mov     x29, sp
        str     x19, [sp, #16]
        .cfi_offset x19, -16
        mov     x19, x9                     // the subscripts
        cmp     x19, #kArrayThunkPairLimit
        b.ls    1f
        mov     x19, #0
        and     w0, w0, #0x40000000         // keep the read flag only
1:
        lsl     x10, x19, #5                // 32 bytes a descriptor
        sub     sp, sp, x10
        add     x12, x29, #32               // the caller's pairs
        mov     x11, #0
2:
        cmp     x11, x19
        b.hs    3f
        add     x13, x12, x11, lsl #5
        ldr     x14, [x13]
        ldr     x15, [x13, #16]
        lsl     x13, x11, #5
        add     x13, sp, x13
        stp     x14, xzr, [x13]
        stp     x15, xzr, [x13, #16]
        add     x11, x11, #1
        b       2b
3:
        mov     x4, sp
        bl      \target
        mov     sp, x29
        ldr     x19, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

        .p2align 2
ARRAY_FROM_STACK ArrayGetFromStack, ArrayGet, ArrayGetOne
ARRAY_FROM_STACK ArraySetFromStack, ArraySet, ArraySetOne

// The typed store of service word 208: the store entry's arguments with the
// source's address and type in x4 and x5; the full way is the store's,
// whose cell the caller's assignment then fills.
        .globl  ArrayStoreTyped
        .type   ArrayStoreTyped, %function
ArrayStoreTyped:
        b       ArraySetFromStack
        .size   ArrayStoreTyped, .-ArrayStoreTyped

        .section .note.GNU-stack,"",%progbits
