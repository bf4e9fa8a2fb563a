// The entry of variant assignment on AArch64 as generated code calls it:
// ExecEq_VARIANT(dst x0, src x1, source type x2, destination kind x3)
// with its module's ExecFuncTable in x20. ExecEq_VARIANT_Body is the same
// with the table as the fifth argument (x4); an implausible table (a C++
// caller's stray register) means the template, as everywhere else.
//
// The common store runs here whole, as the x86-64 entry makes it: a number
// (float, int64 or int) into a variant that holds a number or nothing owns
// nothing, so value2 is cleared, the type written without the lock bit and
// the word copied, in that order, when the table's Eq cell of the type is
// the plain word copy. A variant source that holds such a number (its
// three words apart from the destination's) is stored as that number.
// With no array element's hold pending on the thread the answer is then
// 0, as the full way's.
//
// Everything else goes on in C++ before anything changed, with the
// arguments as they came: another source type or a variant holding
// anything else, a destination that owns something, its own value word or
// an overlapping variant as the source, a damaged source address, a
// replaced Eq cell (ExecEq_VARIANT_Full); and once the number is stored, a
// pending hold of any state (ExecEq_VARIANT_AfterFull, which is
// ArrAfterAssign and ends it as the x86-64 entry's in-line end does).
// Only x9 to x14 are used and no stack; the thread-local word is reached
// at its fixed offset from tpidr_el0, as in the executable the engine is
// linked into (never a shared object).

// The words and constants read below, those of element_words.inc, which
// variant_assign.cpp asserts.
        .set    kTcExecTable, 0x2f0         // ThreadContext::ExecTable
        .set    kGlobPendActive, 0x1610     // ExecTableBlock::Arr.Pending.Active
        .set    kPlausibleAddressMin, 0x10000
        .set    kEqCells, 0x100             // the Eq cell of type t at kEqCells + 8 t
        .set    kTypeFloat, 4               // float, int64, int: 4, 5, 6
        .set    kTypeVariant, 8
        .set    kDamagedBelow, 10000        // a source address below this is damage

        .text
        .p2align 2
        .globl  ExecEq_VARIANT
        .type   ExecEq_VARIANT, %function
        .globl  ExecEq_VARIANT_Body
        .type   ExecEq_VARIANT_Body, %function
ExecEq_VARIANT:
        mov     x4, x20
ExecEq_VARIANT_Body:
        sub     x9, x2, #kTypeFloat         // the number's column: 0 float, 1 int64, 2 int
        cmp     x9, #2
        b.hi    4f
        mov     x10, #kDamagedBelow
        cmp     x1, x10
        b.lo    9f
        add     x10, x0, #8
        cmp     x1, x10                     // the destination's own value word
        b.eq    9f
        mov     x11, x2                     // the type stored
        mov     x12, x1                     // the word stored
1:
        // The store of number type x11 (column x9) from the word at x12
        // over a destination that holds a number or nothing.
        ldr     x10, [x0]
        and     x10, x10, #0xBFFFFFFFFFFFFFFF  // the old type without the lock bit
        cbz     x10, 2f                     // empty
        sub     x10, x10, #kTypeFloat
        cmp     x10, #2
        b.hi    9f                          // it owns something, or is no number
2:
        mov     x13, #kPlausibleAddressMin
        cmp     x4, x13
        b.lo    3f
        tst     x4, #7
        b.eq    5f
3:
        adrp    x4, _ZN3zav16ExecFuncTemplateE
        add     x4, x4, :lo12:_ZN3zav16ExecFuncTemplateE
5:
        adrp    x13, PlainCopies
        add     x13, x13, :lo12:PlainCopies
        ldr     x13, [x13, x9, lsl #3]
        add     x14, x4, x11, lsl #3
        ldr     x14, [x14, #kEqCells]
        cmp     x13, x14
        b.ne    9f                          // a replaced Eq cell: the full way calls it
        str     xzr, [x0, #16]              // the store, in the full way's order
        str     x11, [x0]
        ldr     x13, [x12]
        str     x13, [x0, #8]
        // A pending element's hold: the full end takes it.
        mrs     x9, tpidr_el0
        add     x9, x9, #:tprel_hi12:_ZN3zav20platform_tls_contextE, lsl #12
        add     x9, x9, #:tprel_lo12_nc:_ZN3zav20platform_tls_contextE
        ldr     x9, [x9]
        cbz     x9, 7f
        ldr     x9, [x9, #kTcExecTable]
        cbz     x9, 7f
        ldr     x10, [x9, #kGlobPendActive]
        cbnz    x10, 7f
        mov     x0, #0                      // nothing pending
        ret
7:
        b       ExecEq_VARIANT_AfterFull
4:
        // A variant source (x1 its three words) holding a number, apart
        // from the destination's words: its value word is stored as that
        // number (x1 and x2 stay as they came for the full ways).
        cmp     x2, #kTypeVariant
        b.ne    9f
        mov     x10, #kDamagedBelow
        cmp     x1, x10
        b.lo    9f
        add     x10, x1, #23                // the source overlaps the destination
        sub     x10, x10, x0
        cmp     x10, #46
        b.ls    9f
        ldr     x11, [x1]
        and     x11, x11, #0xBFFFFFFFFFFFFFFF  // the type it holds, without the lock bit
        sub     x9, x11, #kTypeFloat
        cmp     x9, #2
        b.hi    9f
        add     x12, x1, #8
        b       1b
9:
        b       ExecEq_VARIANT_Full
        .size   ExecEq_VARIANT, .-ExecEq_VARIANT
        .size   ExecEq_VARIANT_Body, .-ExecEq_VARIANT_Body

// The plain copies of the float, int64 and int columns, by column.
        .section .data.rel.ro,"aw"
        .p2align 3
        .globl  PlainCopies
        .hidden PlainCopies
PlainCopies:
        .quad   COP_ExecEq_FLOAT
        .quad   ExecEq_INT64
        .quad   COP_ExecEq_INT

        .section .note.GNU-stack,"",%progbits
