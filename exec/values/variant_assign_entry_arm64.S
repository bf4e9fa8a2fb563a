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
// Then the hold of the cell that its array store left pending ends as
// ArrAfterAssignCommon ends it: the pending record names this cell, the
// executive's count still covers its slot and the slot's generation is
// unchanged, nothing is put off to release, and the hold was taken in slot
// words biased to this thread that still hold it; the hold word is cleared
// inside the biased section, then the hold and the record. The answer is
// 0, as the full way's.
//
// Everything else goes on in C++ before anything changed, with the
// arguments as they came: another source type or a variant holding
// anything else, a destination that owns something, its own value word or
// an overlapping variant as the source, a damaged source address, a
// replaced Eq cell (ExecEq_VARIANT_Full); and once the number is stored,
// any other state of the pending element, a pending source cell among
// them (ExecEq_VARIANT_AfterFull, which is ArrAfterAssign).
// Only x9 to x14 are used and no stack; the thread-local words are reached
// at their fixed offsets from tpidr_el0, as in the executable the engine
// is linked into (never a shared object).
//
// Memory order, where x86-64 leans on its own: the executive's count and
// the generation table and its word are read with acquire (ldar), as the
// C++ way reads them. The biased section opens with a plain store of the
// fast word and a plain load of the bias after it, which AArch64 may make
// in the other order as x86-64 may; the thread that ends a bias supplies
// the barrier between them (it passes the process barrier and then waits
// for the fast word), so none is needed here. The hold word is given back
// and the section closed with release stores (stlr), so the number stored
// into the cell is seen by whoever takes the cell next; on x86-64 every
// store is such a release.

// The words and constants read below, those of element_words.inc, which
// variant_assign.cpp asserts.
        .set    kTcExecTable, 0x2f0         // ThreadContext::ExecTable
        .set    kGlobCurExec, 0             // ExecTableBlock::CurExec
        .set    kGlobPendHeader, 0x1600     // ExecTableBlock::Arr.Pending: Header
        .set    kGlobPendIndex, 0x1608      //   Index
        .set    kGlobPendActive, 0x1610     //   Active
        .set    kGlobPendArrayNum, 0x1618   //   ArrayNum
        .set    kGlobPendGeneration, 0x1620 //   Generation
        .set    kGlobPendCell, 0x1628       //   Cell
        .set    kGlobDeferCount, 0x1648     // ExecTableBlock::Arr.DeferCount
        .set    kExecVarrayCount, 0x8a8     // TScriptExec::VarrayCount
        .set    kSlotBias, -32              // the bias and the fast word before the slot words
        .set    kSlotFast, -24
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
        // The pending element's hold (x0 and x1 are kept for the full end).
        mrs     x9, tpidr_el0
        add     x9, x9, #:tprel_hi12:_ZN3zav20platform_tls_contextE, lsl #12
        add     x9, x9, #:tprel_lo12_nc:_ZN3zav20platform_tls_contextE
        ldr     x9, [x9]
        cbz     x9, 7f
        ldr     x9, [x9, #kTcExecTable]
        cbz     x9, 7f
        ldr     x10, [x9, #kGlobPendActive]
        cbz     x10, 6f                     // nothing pending
        ldr     x10, [x9, #kGlobPendCell]
        cmp     x10, x0
        b.ne    7f                          // another cell (the source's, perhaps)
        ldr     x10, [x9, #kGlobCurExec]
        cbz     x10, 7f
        ldr     x11, [x9, #kGlobPendArrayNum]
        sub     x11, x11, #1                // past any count for a record without a slot
        add     x10, x10, #kExecVarrayCount
        ldar    x12, [x10]
        cmp     x11, x12
        b.hs    7f
        ldr     x12, [x9, #kGlobDeferCount]
        cbnz    x12, 7f
        adrp    x12, _ZN3zav4exec13g_ArrGenTableE
        add     x12, x12, :lo12:_ZN3zav4exec13g_ArrGenTableE
        ldar    x12, [x12]
        mov     x13, #0                     // the generation: 0 without a table or beyond it
        cbz     x12, 3f
        ldr     x14, [x12]
        cmp     x11, x14
        b.hs    3f
        add     x12, x12, x11, lsl #3
        add     x12, x12, #8
        ldar    x13, [x12]
3:
        ldr     x14, [x9, #kGlobPendGeneration]
        cmp     x13, x14
        b.ne    7f                          // released meanwhile: the full end reports it
        mrs     x10, tpidr_el0
        add     x10, x10, #:tprel_hi12:_ZN3zav4exec16t_ArrPendingHoldE, lsl #12
        add     x10, x10, #:tprel_lo12_nc:_ZN3zav4exec16t_ArrPendingHoldE
        ldr     x12, [x10, #8]              // the slot words the hold was taken in
        cmp     x12, #2
        b.lo    7f
        mrs     x13, tpidr_el0
        add     x13, x13, #:tprel_hi12:_ZN3zav4exec7stripes8tls_selfE, lsl #12
        add     x13, x13, #:tprel_lo12_nc:_ZN3zav4exec7stripes8tls_selfE
        ldr     x13, [x13]                  // the thread's identity
        ldur    x14, [x12, #kSlotBias]
        cmp     x14, x13
        b.ne    7f
        mov     x14, #1
        stur    x14, [x12, #kSlotFast]      // the biased section opens
        ldur    x14, [x12, #kSlotBias]      // and the bias still holds
        cmp     x14, x13
        b.ne    5f
        ldr     x11, [x9, #kGlobPendIndex]
        add     x11, x12, x11, lsl #3
        ldr     x14, [x11]
        cmp     x14, x13
        b.ne    5f                          // the word is not this thread's hold
        stlr    xzr, [x11]                  // the hold given back
        sub     x12, x12, #-kSlotFast
        stlr    xzr, [x12]                  // the section closes
        stp     xzr, xzr, [x10]             // the hold and the record end
        add     x9, x9, #(kGlobPendHeader >> 12), lsl #12
        add     x9, x9, #(kGlobPendHeader & 0xFFF)
        stp     xzr, xzr, [x9]              // Header, Index
        stp     xzr, xzr, [x9, #16]         // Active, ArrayNum
6:
        mov     x0, #0
        ret
5:
        sub     x12, x12, #-kSlotFast
        stlr    xzr, [x12]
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
