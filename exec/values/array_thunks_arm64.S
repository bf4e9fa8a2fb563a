// The array services as generated code calls them on AArch64: the count,
// the array's variant, the source line and (for a store) the temporary's
// mode in x0..x3, and the subscripts at the caller's sp as (tag, address)
// pairs, the first subscript's pair lowest. Each pushed word takes a slot
// of 16 bytes (sp stays 16-aligned), so a pair is 32 bytes, its address
// word 16 above its tag. The caller drops its pairs.
//
// The entries (ArraySetFromStack, ArrayGetFromStack, at the end) make the
// common store and read whole here, as the x86-64 entries make them; every
// other access goes on through ArraySetFromStackAny and
// ArrayGetFromStackAny, which hand it to the C++ routines. There one
// subscript, the common case, goes straight to ArraySetOne or ArrayGetOne
// with the caller's return address as the sixth argument and the pair as
// the seventh and eighth (x6, x7). Any other count copies the pairs into
// IndexDescriptors (tag as the kind, the address as the value) on this
// entry's own stack and calls ArraySet or ArrayGet with the list as the
// fifth argument. A count beyond kArrayThunkPairLimit is passed as 0 (with
// the read flag, bit 30, kept), which both routines answer without reading
// a subscript. Both ways hand on the caller's x22 (the fifth argument of
// ArraySetOne and ArrayGetOne, the sixth of ArraySet and ArrayGet): while
// a call's arguments are made, the slot that receives the next one.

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
        mov     x4, x22                     // the caller's argument slot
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
        mov     x5, x22                     // the caller's argument slot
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
ARRAY_FROM_STACK ArrayGetFromStackAny, ArrayGet, ArrayGetOne
        .hidden ArrayGetFromStackAny
ARRAY_FROM_STACK ArraySetFromStackAny, ArraySet, ArraySetOne
        .hidden ArraySetFromStackAny

// The words and constants the common store and read below read, as the
// C++ side has them (array_access.cpp asserts each one). The engine is
// linked into executables only (static libraries, no position-independent
// code), so the thread variables lie at fixed offsets from tpidr_el0.
// The first ones are those of element_words.inc, whose comments the
// AArch64 assembler does not read.
.set kTcExecTable, 0x2f0            // ThreadContext::ExecTable
.set kGlobCurExec, 0                // ExecTableBlock::CurExec
.set kGlobPendHeader, 0x1600        // ExecTableBlock::Arr.Pending: Header
.set kGlobPendActive, 0x1610        //   Active
.set kExecVarrayCount, 0x8a8        // TScriptExec::VarrayCount
.set kSlotBias, -32                 // the bias and the fast word before the slot words
.set kSlotFast, -24
.set kPlausibleAddressMin, 0x10000
.set kGlobSnapshotPos, 0x17d0       // ExecTableBlock::Arr.SnapshotPos
.set kGlobSnapshotRing, 0x17d8      // ExecTableBlock::Arr.SnapshotRing
.set kExecVarrayTbl, 0x8b8          // TScriptExec::VarrayTbl
.set kHdrRefNum, 8                  // VarrayHeader; its cells follow it at 64
.set kHdrArrNum, 16
.set kHdrCapacity, 32
.set kHdrOwner, 40
.set kHdrSlotWords, 48
.set kHdrCells, 64
.set kGrowOwner, 0                  // GrowLockWord, 32 bytes each
.set kGrowBias, 16
.set kGrowFast, 24
.set kTypeArray, 9
.set kArrCellLimit, 0x4000000
.set kArrIndexLimit, 0x2000000
.set kSnapshotRingMask, 63

// Memory order. The C++ ways read the executive's count, its table and the
// table word, the header's cells in use, capacity, frozen bit and slot
// words, and the generation table and its words with acquire loads; here
// they are ldar, which x86-64 gets from every load. The biased sections
// (of the slot words and of a grow lock) are opened by a plain store of
// the fast word and a plain load of the bias after it: AArch64 may make
// the load first, as x86-64 may, and the thread that ends a bias supplies
// the barrier between the two (it marks the bias ending, makes the process
// pass a barrier and waits for the fast word), so the entry needs none. A
// section is closed, and a grow lock's fast hold given back, by a release
// store of 0 (stlr) into the fast word, so what the section read and wrote
// (the hold word, the copied cell, the cells in use) is done before the
// thread that ends the bias reads the word clear; on x86-64 each plain
// store is such a release. The cells in use of an append are stored with
// release, as the C++ way stores them. The thread's own words (its pending
// element, its hold, its snapshot ring) are plain.

// The thread variable sym's address into reg.
.macro TLS_ADDR reg, sym
        mrs     \reg, tpidr_el0
        add     \reg, \reg, #:tprel_hi12:\sym, lsl #12
        add     \reg, \reg, #:tprel_lo12_nc:\sym
.endm

// An acquire load of the word at base + offset into reg (tmp the address).
.macro LDAR_AT reg, base, offset, tmp
        add     \tmp, \base, #\offset
        ldar    \reg, [\tmp]
.endm

// Opens the biased section of the slot words of the header in x12 for the
// thread whose identity is in x16: x17 gets the slot words; words missing
// or biased to another thread jump to fail, a bias that ended while the
// section opened jumps to lost (the section's fast word is then set).
.macro OPEN_BIASED fail, lost
        LDAR_AT x17, x12, kHdrSlotWords, x10
        cmp     x17, #2
        b.lo    \fail
        ldur    x10, [x17, #kSlotBias]
        cmp     x10, x16
        b.ne    \fail
        mov     x10, #1
        stur    x10, [x17, #kSlotFast]      // the biased section opens
        ldur    x10, [x17, #kSlotBias]      // and the bias still holds
        cmp     x10, x16
        b.ne    \lost
.endm

// Closes the section of the slot words in x17 (x10 is used).
.macro CLOSE_BIASED
        sub     x10, x17, #-kSlotFast
        stlr    xzr, [x10]
.endm

// The first checks of both common ways, as ArrFindCommon makes them: an
// integer subscript (its pair at sp; a tag of any odd kind goes the full
// way, which reads every kind but 1 and 3 as an integer too) into the
// array variant in x1 (one whose lock bit is set goes the full way too)
// whose slot is within the count and whose table word is a header address
// above the count, with the capacity within the limit and the cells in use
// within it (within the limit with none), neither frozen nor owned. Then
// x9 is the thread's globals block, x11 the slot, x12 the header and x13
// the cells in use; with gen, x14 is the slot's generation (0 without a
// generation table or beyond it). x0 to x3 are left as they came. Every
// other case jumps to fail.
.macro COMMON_FIND fail, gen
        ldr     x15, [sp]                   // the tag: kinds 1 and 3 are keys or variants
        tbnz    x15, #0, \fail
        TLS_ADDR x9, _ZN3zav20platform_tls_contextE
        ldr     x9, [x9]
        cbz     x9, \fail
        ldr     x9, [x9, #kTcExecTable]
        cbz     x9, \fail
        ldr     x10, [x9, #kGlobCurExec]
        cbz     x10, \fail
        ldr     x15, [x1]                   // an array (with its lock bit set, the full way)
        cmp     x15, #kTypeArray
        b.ne    \fail
        ldr     x11, [x1, #8]
        sub     x11, x11, #1                // past the count for array number 0
        LDAR_AT x15, x10, kExecVarrayCount, x16
        cmp     x11, x15
        b.hs    \fail
.ifnb \gen
        adrp    x16, _ZN3zav4exec13g_ArrGenTableE
        add     x16, x16, :lo12:_ZN3zav4exec13g_ArrGenTableE
        ldar    x16, [x16]
        mov     x14, #0
        cbz     x16, 10f
        ldr     x17, [x16]
        cmp     x11, x17
        b.hs    10f
        add     x16, x16, x11, lsl #3
        add     x16, x16, #8
        ldar    x14, [x16]
10:
.endif
        LDAR_AT x16, x10, kExecVarrayTbl, x17
        cbz     x16, \fail
        add     x16, x16, x11, lsl #3
        ldar    x12, [x16]
        cmp     x12, x15                    // a number up to the count is no header
        b.ls    \fail
        sub     x16, x12, #(kPlausibleAddressMin >> 12), lsl #12  // nor is an address below the least
        mov     x17, #((1 << 48) - kPlausibleAddressMin)          //   or past 48 bits
        cmp     x16, x17
        b.hs    \fail
        LDAR_AT x13, x12, kHdrArrNum, x16
        LDAR_AT x16, x12, kHdrCapacity, x17
        mov     x15, #kArrCellLimit
        cmp     x16, x15
        b.hi    \fail
        cmp     x16, #0
        csel    x16, x16, x15, ne           // the bound: the capacity, or the limit without one
        cmp     x13, x16
        b.hi    \fail
        LDAR_AT x16, x12, kHdrRefNum, x17
        tbnz    x16, #63, \fail             // frozen
        ldr     x16, [x12, #kHdrOwner]
        cbnz    x16, \fail
.endm

// The entry of reads. The common read, a copy of a cell, runs here whole as
// ArrayGet makes it: after the first checks, the cell in use, the slot
// words biased to the calling thread and the cell free or held by this
// thread, the cell is copied inside the biased section into the thread's
// next ring cell, whose address is the answer. Any other case, before
// anything changed, goes on through the entry of every read
// (ArrayGetFromStackAny), which makes the read in full; a biased section
// found ended is closed first. x9 to x17 are used, no stack.
        .globl  ArrayGetFromStack
        .type   ArrayGetFromStack, %function
ArrayGetFromStack:
        movz    x15, #0x4000, lsl #16       // one subscript with the read flag
        movk    x15, #1
        cmp     x0, x15
        b.ne    9f
        COMMON_FIND 9f
        ldr     x15, [sp, #16]
        ldr     x15, [x15]                  // the index
        cmp     x15, x13
        b.hs    9f
        TLS_ADDR x16, _ZN3zav4exec7stripes8tls_selfE
        ldr     x16, [x16]                  // the thread's identity
        cbz     x16, 9f
        OPEN_BIASED 9f, 8f
        ldr     x10, [x17, x15, lsl #3]     // the cell's slot word: free or this thread's
        cbz     x10, 2f
        cmp     x10, x16
        b.ne    8f
2:
        ldr     x10, [x9, #kGlobSnapshotPos]
        add     x11, x10, #1
        and     x11, x11, #kSnapshotRingMask
        str     x11, [x9, #kGlobSnapshotPos]
        add     x10, x10, x10, lsl #1
        add     x10, x9, x10, lsl #3
        add     x10, x10, #(kGlobSnapshotRing >> 12), lsl #12
        add     x10, x10, #(kGlobSnapshotRing & 0xFFF)  // the ring cell
        add     x15, x15, x15, lsl #1
        add     x15, x12, x15, lsl #3       // the cell, less the header
        ldp     x11, x13, [x15, #kHdrCells] // the type and the value (nothing writes
        ldr     x14, [x15, #kHdrCells + 16] //   the cell while the section is open)
        stp     x11, x13, [x10]
        str     x14, [x10, #16]
        mov     x0, x10
        CLOSE_BIASED                        // the section closes
        ret
8:
        CLOSE_BIASED
9:
        b       ArrayGetFromStackAny
        .size   ArrayGetFromStack, .-ArrayGetFromStack

// The hold of the common store's cell (index x15 of the header in x12,
// the slot in x11, its generation in x14, the thread's identity in x16,
// its globals block in x9), taken inside the slot words' biased section
// and recorded as the thread's pending element; the cell's address is the
// answer (x0). With typed, a cell that holds an array has it dropped
// (ArrSetDropHeldArray); a cell the store just appended is empty. Slot
// words missing or not biased to this thread, a bias that ended while the
// section opened, or a cell held already go to the full store (at 8 and 9
// below), with x0 to x3 as they came.
.macro HOLD_AND_RECORD typed
        OPEN_BIASED 9f, 8f                  // the hold, in slot words biased to this thread
        ldr     x10, [x17, x15, lsl #3]
        cbnz    x10, 8f                     // held already
        str     x16, [x17, x15, lsl #3]     // taken (no other thread writes it now)
        CLOSE_BIASED
        TLS_ADDR x10, _ZN3zav4exec16t_ArrPendingHoldE
        stp     x12, x17, [x10]             // the hold: the header and its slot words
        add     x10, x15, x15, lsl #1
        add     x10, x12, x10, lsl #3
        add     x0, x10, #kHdrCells         // the cell
        add     x10, x9, #(kGlobPendHeader >> 12), lsl #12
        add     x10, x10, #(kGlobPendHeader & 0xFFF)
        add     x11, x11, #1
        mov     x13, #1
        stp     x12, x15, [x10]             // the pending element: Header, Index,
        stp     x13, x11, [x10, #16]        //   Active, ArrayNum,
        stp     x14, x0, [x10, #32]         //   Generation, Cell
.if \typed
        ldr     x10, [x0]
        and     x10, x10, #0xBFFFFFFFFFFFFFFF
        cmp     x10, #kTypeArray
        b.eq    1f
.endif
        ret
.endm

// The entry of stores. The common store runs here whole as ArraySet makes
// it: after the first checks, no element pending and the drain hook in
// place, the index below the bound; an append of the one next cell within
// the block under the grow lock's bias; then the cell's hold taken and
// recorded (HOLD_AND_RECORD). A cell that held an array has it dropped
// (ArrSetDropHeldArray). Any other case goes on through the entry of every
// store (ArraySetFromStackAny), which makes the store in full: before
// anything changed, or after an append, which the full store finds made.
// x9 to x17 are used, no stack.
//
// The append is the grow lock's biased hold through its fast word alone,
// in which the one store of the cells in use is made, for the reasons the
// x86-64 entry gives: a lock biased to this thread was never held by
// another one, so with the bias still this thread's once the fast word is
// set, the header, its cells in use and its capacity that the first
// checks read are those under the lock; the cells past those in use read
// empty, so the new cell is not cleared; nothing in the hold faults or
// takes the lock again, so its owner and depth words are left free.
        .globl  ArraySetFromStack
        .type   ArraySetFromStack, %function
ArraySetFromStack:
        cmp     x0, #1
        b.ne    9f
        COMMON_FIND 9f, gen
        ldr     x15, [x9, #kGlobPendActive] // an element pending: the full store ends it
        cbnz    x15, 9f
        adrp    x15, BeforeBlockHook
        ldr     x15, [x15, :lo12:BeforeBlockHook]
        cbz     x15, 9f
        ldr     x15, [sp, #16]
        ldr     x15, [x15]                  // the index
        mov     x16, #kArrIndexLimit
        cmp     x15, x16
        b.hs    9f
        TLS_ADDR x16, _ZN3zav4exec7stripes8tls_selfE
        ldr     x16, [x16]                  // the thread's identity
        cbz     x16, 9f
        cmp     x15, x13
        b.lo    4f                          // a cell in use
        b.ne    9f                          // past the next cell: the full store grows
        ldr     x17, [x12, #kHdrCapacity]
        cmp     x15, x17
        b.hs    9f                          // no room in the block (none without a capacity)
        adrp    x17, _ZN3zav4exec11g_GrowLocksE  // the append: the slot's grow lock
        add     x17, x17, :lo12:_ZN3zav4exec11g_GrowLocksE
        and     x10, x11, #0xFF
        add     x17, x17, x10, lsl #5
        ldr     x10, [x17, #kGrowOwner]
        cmp     x10, x16
        b.eq    9f                          // held by this thread already
        ldr     x10, [x17, #kGrowBias]
        cmp     x10, x16
        b.ne    9f
        mov     x10, #1
        str     x10, [x17, #kGrowFast]      // the biased hold
        ldr     x10, [x17, #kGrowBias]      // and the bias still holds
        cmp     x10, x16
        b.ne    6f
        add     x10, x15, #1
        add     x13, x12, #kHdrArrNum
        stlr    x10, [x13]                  // the cell is in use (only this thread writes the count now)
        add     x10, x17, #kGrowFast
        stlr    xzr, [x10]                  // the lock given back
        HOLD_AND_RECORD 0
4:
        HOLD_AND_RECORD 1
1:
        b       ArrSetDropHeldArray
6:
        add     x10, x17, #kGrowFast
        stlr    xzr, [x10]
        b       9f
8:
        CLOSE_BIASED
9:
        b       ArraySetFromStackAny
        .size   ArraySetFromStack, .-ArraySetFromStack

// The typed store of service word 208: the store entry's arguments with the
// source's address and type in x4 and x5; the full way is the store's,
// whose cell the caller's assignment then fills.
        .globl  ArrayStoreTyped
        .type   ArrayStoreTyped, %function
ArrayStoreTyped:
        b       ArraySetFromStack
        .size   ArrayStoreTyped, .-ArrayStoreTyped

        .section .note.GNU-stack,"",%progbits
