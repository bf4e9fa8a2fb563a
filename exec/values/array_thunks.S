# The array services as generated code calls them: the count, the array's
# variant, the source line and (for a store) the temporary's mode in rdi,
# rsi, rdx and rcx, and the subscripts on the stack above the return
# address as (tag, address) pairs, the first subscript's pair lowest. The
# caller drops its pairs. The entries (ArraySetFromStack, ArrayGetFromStack,
# at the end) make the common store and read whole here; every other access
# goes on through ArraySetFromStackAny and ArrayGetFromStackAny, which hand
# it to the C++ routines. For any count but one, they copy the pairs into
# IndexDescriptors (tag as the kind, the address as the value) on their own
# aligned stack and call ArraySet or ArrayGet with the list as its fifth
# argument.
#
# The subscript count is the low 30 bits of the count word (bit 30 is the
# read flag of ArrayGet); a count beyond kArrayThunkPairLimit is passed as
# 0, which both routines answer without reading a subscript. One subscript,
# the common case, has a straight way without a descriptor: ArraySetOne or
# ArrayGetOne reads the pair where the caller pushed it, as its seventh and
# eighth arguments, and gets the caller's return address in r9. With the
# stack as aligned as at any call the entry jumps there; 8 bytes off, it
# pushes the pair again, which aligns it, and calls.
#
# Both ways hand on the caller's r14 (the fifth argument of ArraySetOne
# and ArrayGetOne, the sixth of ArraySet and ArrayGet): while a call's
# arguments are made, the slot that receives the next one. A cell given
# to a & parameter is noted with it (ArrNoteBoundCell).

        .text

.set kArrayThunkPairLimit, 4096

.macro ARRAY_FROM_STACK name, target, one
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        mov     %edi, %eax
        and     $0x3FFFFFFF, %eax
        cmp     $1, %eax
        jne     4f
        mov     (%rsp), %r9                 # the caller's return address
        mov     %r14, %r8                   # the caller's argument slot
        test    $8, %spl
        jz      5f
        jmp     \one@PLT                    # aligned: the pair is its 7th and 8th arguments
5:
        push    16(%rsp)                    # the value's address
        .cfi_adjust_cfa_offset 8
        push    16(%rsp)                    # the tag
        .cfi_adjust_cfa_offset 8
        call    \one@PLT
        add     $16, %rsp
        .cfi_adjust_cfa_offset -16
        ret
4:
        push    %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        mov     %edi, %ebx
        and     $0x3FFFFFFF, %ebx           # the subscripts
        cmp     $kArrayThunkPairLimit, %rbx
        jbe     1f
        xor     %ebx, %ebx
        and     $0x40000000, %edi           # keep the read flag only
1:
        mov     %rbx, %rax
        shl     $5, %rax                    # 32 bytes a descriptor
        sub     %rax, %rsp
        and     $-16, %rsp
        xor     %r12d, %r12d
2:
        cmp     %rbx, %r12
        jae     3f
        mov     %r12, %rax
        shl     $4, %rax
        mov     16(%rbp,%rax), %r8          # the tag
        mov     24(%rbp,%rax), %r9          # the value's address
        mov     %r12, %rax
        shl     $5, %rax
        mov     %r8, (%rsp,%rax)
        movq    $0, 8(%rsp,%rax)
        mov     %r9, 16(%rsp,%rax)
        movq    $0, 24(%rsp,%rax)
        inc     %r12
        jmp     2b
3:
        mov     %rsp, %r8
        mov     %r14, %r9                   # the caller's argument slot
        call    \target@PLT
        lea     -16(%rbp), %rsp
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

ARRAY_FROM_STACK ArrayGetFromStackAny, ArrayGet, ArrayGetOne
        .hidden ArrayGetFromStackAny
ARRAY_FROM_STACK ArraySetFromStackAny, ArraySet, ArraySetOne
        .hidden ArraySetFromStackAny

# The words and constants the common store and read below read, as the C++
# side has them (array_access.cpp asserts each one). The engine is linked
# into executables only (static libraries, no position-independent code),
# so the thread variables they read lie at fixed offsets from the thread
# pointer and are addressed in one instruction.
#include "element_words.inc"
.set kGlobSnapshotPos, 0x17d0       # ExecTableBlock::Arr.SnapshotPos
.set kGlobSnapshotRing, 0x17d8      # ExecTableBlock::Arr.SnapshotRing
.set kGlobAloneNums, 0x228          # ExecTableBlock::ArrAloneNums (arr_inline::kAloneNums)
.set kGlobAloneHdrs, 0x268          # ExecTableBlock::ArrAloneHdrs
.set kGlobAloneOn, 0x2a8            # ExecTableBlock::ArrAloneOn
.set kGlobAloneStoreTable, 0x2b8    # ExecTableBlock::ArrAloneStoreTable
.set kExecVarrayTbl, 0x8b8          # TScriptExec::VarrayTbl
.set kHdrRefNum, 8                  # VarrayHeader; its cells follow it at 64
.set kHdrArrNum, 16
.set kHdrCapacity, 32
.set kHdrOwner, 40
.set kHdrSlotWords, 48
.set kHdrCells, 64
.set kGrowOwner, 0                  # GrowLockWord, 32 bytes each
.set kGrowDepth, 8                  #   depth and viaFast, 32 bits each, in one word
.set kGrowBias, 16
.set kGrowFast, 24
.set kTypeArray, 9
.set kArrCellLimit, 0x4000000
.set kArrIndexLimit, 0x2000000
.set kSnapshotRingMask, 63
.set kOneSnapshotRead, 0x40000001   # one subscript with the read flag

# Opens the biased section of the slot words of the header in r11 for the
# thread whose identity is in self: words gets the slot words; words
# missing or biased to another thread jump to fail, a bias that ended while
# the section opened jumps to lost (the section's fast word is then set).
.macro OPEN_BIASED words, self, fail, lost
        mov     kHdrSlotWords(%r11), \words
        cmp     $2, \words
        jb      \fail
        cmp     kSlotBias(\words), \self
        jne     \fail
        movq    $1, kSlotFast(\words)         # the biased section opens
        cmp     kSlotBias(\words), \self       # and the bias still holds
        jne     \lost
.endm

# The slot of the array variant in rsi into r10, checked against the
# executive's count (r9 the executive). Jumps to fail otherwise.
.macro ARRAY_SLOT fail
        cmpq    $kTypeArray, (%rsi)         # an array (with its lock bit set, the full way)
        jne     \fail
        mov     8(%rsi), %r10
        dec     %r10                        # past the count for array number 0
        cmp     kExecVarrayCount(%r9), %r10
        jae     \fail
.endm

# The header of slot r10 into r11, checked as one the tables can hold: a
# plausible address, a capacity and a count within the cell limit, not
# frozen and owned by no thread. Jumps to fail otherwise.
.macro ARRAY_HEADER fail
        mov     kExecVarrayTbl(%r9), %r11
        test    %r11, %r11
        jz      \fail
        mov     (%r11,%r10,8), %r11
        cmp     kExecVarrayCount(%r9), %r11 # a number up to the count is no header
        jbe     \fail
        lea     -kPlausibleAddressMin(%r11), %rax  # nor is an address below the least
        movabs  $(1 << 48) - kPlausibleAddressMin, %rcx  #   or past 48 bits
        cmp     %rcx, %rax
        jae     \fail
        mov     kHdrCapacity(%r11), %rax
        cmp     $kArrCellLimit, %rax
        ja      \fail
        mov     kHdrArrNum(%r11), %rcx
        test    %rax, %rax
        jnz     11f
        mov     $kArrCellLimit, %eax
11:
        cmp     %rax, %rcx
        ja      \fail
        cmpq    $0, kHdrRefNum(%r11)        # frozen: bit 63
        js      \fail
        cmpq    $0, kHdrOwner(%r11)
        jne     \fail
.endm

# While the thread runs script code alone (kGlobAloneOn), the header in r11
# that the first checks accepted for slot r10 becomes the entry of its
# array number among those generated code's one-thread cell path takes
# (values/array_alone.cpp), as ArrAloneNote makes it: the entry written,
# then, past a full fence, the state asked again, and the entry taken back
# where its end came meanwhile. Only rax (and the flags) change.
.macro ALONE_NOTE
        cmpq    $0, kGlobAloneOn(%r8)
        je      15f
        inc     %r10                        # the array number
        mov     %r10d, %eax
        and     $7, %eax
        cmp     kGlobAloneNums(%r8,%rax,8), %r10
        jne     13f
        cmp     kGlobAloneHdrs(%r8,%rax,8), %r11
        je      14f
13:
        mov     %r11, kGlobAloneHdrs(%r8,%rax,8)
        mov     %r10, kGlobAloneNums(%r8,%rax,8)
        mfence
        cmpq    $0, kGlobAloneOn(%r8)
        jne     14f
        inc     %eax                        # no entry: way + 1 (ArrAloneNoEntry)
        mov     %rax, kGlobAloneNums-8(%r8,%rax,8)
14:
        dec     %r10
15:
.endm

# The first checks of both common ways, as ArrFindCommon makes them: an
# integer subscript (its pair at 8(%rsp); a tag of any odd kind goes the
# full way, which reads every kind but 1 and 3 as an integer too) into the
# array variant in rsi (one whose lock bit is set goes the full way too)
# whose slot is within the count and whose table word is a header address
# above the count, with the capacity within the limit and the cells in use
# within it (within the limit with none), neither frozen nor owned. Then r8 is the thread's globals block, r9 the
# executive, r10 the slot, r11 the header and rcx the cells in use; rdx,
# rdi and rsi are left as they were. With a register named for the
# generation (neither of these), the slot's generation (0 without a
# generation table or beyond it) is read into it before the table word.
# Every other case jumps to fail.
.macro COMMON_FIND fail, gen
        testb   $1, 8(%rsp)                 # the tag: kinds 1 and 3 are keys or variants
        jnz     \fail
        mov     %fs:_ZN3zav20platform_tls_contextE@tpoff, %r8
        test    %r8, %r8
        jz      \fail
        mov     kTcExecTable(%r8), %r8
        test    %r8, %r8
        jz      \fail
        mov     kGlobCurExec(%r8), %r9
        test    %r9, %r9
        jz      \fail
        ARRAY_SLOT \fail
.ifnb \gen
        mov     _ZN3zav4exec13g_ArrGenTableE(%rip), %r11
        xor     \gen, \gen
        test    %r11, %r11
        jz      10f
        cmp     (%r11), %r10
        jae     10f
        mov     8(%r11,%r10,8), \gen
10:
.endif
        ARRAY_HEADER \fail
.endm

# The entry of reads. The common read, a copy of a cell, runs here whole as
# ArrayGet makes it: after the first checks, the cell in use, the slot
# words biased to the calling thread and the cell free or held by this
# thread, the cell is copied inside the biased section into the thread's
# next ring cell. Any other case, before anything changed, goes on through
# the entry of every read (ArrayGetFromStackAny), which makes the read in
# full; a biased section found ended is closed first. The copy goes through
# xmm0, which no caller keeps across the call (the full read's C++ does not
# keep it either).
        .globl  ArrayGetFromStack
        .type   ArrayGetFromStack, @function
ArrayGetFromStack:
        .cfi_startproc
        cmp     $kOneSnapshotRead, %rdi
        jne     9f
        COMMON_FIND 9f
        ALONE_NOTE
        mov     16(%rsp), %rax
        mov     (%rax), %r10                # the index
        cmp     %rcx, %r10
        jae     9f
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %rcx  # the thread's identity
        test    %rcx, %rcx
        jz      9f
        OPEN_BIASED %r9, %rcx, 9f, 8f
        mov     (%r9,%r10,8), %rax          # the cell's slot word: free or this thread's
        test    %rax, %rax
        jz      2f
        cmp     %rax, %rcx
        jne     8f
2:
        mov     kGlobSnapshotPos(%r8), %rax
        lea     1(%rax), %rcx
        and     $kSnapshotRingMask, %ecx
        mov     %rcx, kGlobSnapshotPos(%r8)
        lea     (%rax,%rax,2), %rax
        lea     kGlobSnapshotRing(%r8,%rax,8), %rax
        lea     (%r10,%r10,2), %r10
        lea     kHdrCells(%r11,%r10,8), %r11
        movups  (%r11), %xmm0               # the type and the value (nothing writes
        movups  %xmm0, (%rax)               #   the cell while the section is open)
        mov     16(%r11), %rcx
        mov     %rcx, 16(%rax)
        movq    $0, kSlotFast(%r9)          # the section closes
        ret
8:
        movq    $0, kSlotFast(%r9)
9:
        jmp     ArrayGetFromStackAny
        .cfi_endproc
        .size   ArrayGetFromStack, .-ArrayGetFromStack

# The hold of the common store's cell (index r9 of the header in r11, the
# slot in r10, its generation in rdx, the thread's identity in rdi, its
# globals block in r8), taken with the one instruction of the slot words'
# biased section and recorded as the thread's pending element; the cell's
# address is returned. With typed, a cell that holds an array has it dropped
# (ArrSetDropHeldArray); a cell the store just appended is empty. Slot
# words missing or not biased to this thread, a bias that ended while the
# section opened, or a cell held already go to the full store (at 7 and 8
# below).
.macro HOLD_AND_RECORD typed
        OPEN_BIASED %rcx, %rdi, 7f, 8f      # the hold, in slot words biased to this thread
        xor     %eax, %eax
        cmpxchg %rdi, (%rcx,%r9,8)          # a free word taken (no other thread writes it now)
        movq    $0, kSlotFast(%rcx)
        jnz     7f                          # (the flags are the exchange's)
        mov     %r11, %fs:_ZN3zav4exec16t_ArrPendingHoldE@tpoff    # the hold: the header
        mov     %rcx, %fs:_ZN3zav4exec16t_ArrPendingHoldE@tpoff+8  #   and its slot words
        lea     (%r9,%r9,2), %rax
        lea     kHdrCells(%r11,%rax,8), %rax
        mov     %r11, kGlobPendHeader(%r8)  # the pending element
        mov     %r9, kGlobPendIndex(%r8)
        movq    $0, kGlobAloneStoreTable(%r8)  # the one-thread stores check again
        movq    $1, kGlobPendActive(%r8)
        mov     %rax, kGlobPendCell(%r8)
        inc     %r10
        mov     %r10, kGlobPendArrayNum(%r8)
        mov     %rdx, kGlobPendGeneration(%r8)
.if \typed
        movabs  $0xBFFFFFFFFFFFFFFF, %rcx
        and     (%rax), %rcx
        cmp     $kTypeArray, %rcx
        je      1f
.endif
        ret
.endm

# The entry of stores. The common store runs here whole as ArraySet makes
# it: after the first checks, no element pending and the drain hook in
# place, the index below the bound; an append of the one next cell within
# the block under the grow lock's bias; then the cell's hold taken and
# recorded (HOLD_AND_RECORD). A cell that held an array has it dropped
# (ArrSetDropHeldArray). Any other case goes on through the entry of every
# store (ArraySetFromStackAny), which makes the store in full: before
# anything changed, or after an append, which the full store finds made.
# The slot's generation waits in rdx until it is recorded; rdx and rcx,
# which ArraySet does not read, are not kept.
#
# The append is the grow lock's biased hold through its fast word alone,
# in which the one store of the cells in use is made:
# - Every change of the table word, the cells in use and the capacity of
#   an array is made under its grow lock, and a lock biased to this thread
#   was never held by another one (a thread that wants it ends the bias
#   first, and waits for the fast word): with the bias still this
#   thread's once the fast word is set, the header, its cells in use and
#   its capacity that the first checks read are those under the lock, and
#   are not read again.
# - The cells past those in use read empty (blocks come zero-filled, grow
#   in place with zero-filled room, and no cell is written before it is in
#   use), so the new cell is not cleared.
# - Nothing in the hold can fault or take the lock again, and the owner
#   and depth words are read only by this thread's own takes and by the
#   fault handler's question which lock it holds, and by other threads once
#   the fast word is clear: they are left free.
        .globl  ArraySetFromStack
        .type   ArraySetFromStack, @function
ArraySetFromStack:
        .cfi_startproc
        cmp     $1, %rdi
        jne     9f
        COMMON_FIND 9f, %rdx
        ALONE_NOTE
        cmpq    $0, kGlobPendActive(%r8)    # an element pending: the full store ends it
        jne     9f
        cmpq    $0, BeforeBlockHook(%rip)
        je      9f
        mov     16(%rsp), %rax
        mov     (%rax), %r9                 # the index
        cmp     $kArrIndexLimit, %r9
        jae     9f
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %rdi  # the thread's identity (the count is 1 again below)
        test    %rdi, %rdi
        jz      7f
        cmp     %rcx, %r9
        jb      4f                          # a cell in use
        jne     7f                          # past the next cell: the full store grows
        cmp     kHdrCapacity(%r11), %r9
        jae     7f                          # no room in the block (none without a capacity)
        lea     _ZN3zav4exec11g_GrowLocksE(%rip), %rcx  # the append: the slot's grow lock
        movzbl  %r10b, %eax                 #   at rcx + rax
        shl     $5, %eax
        cmp     kGrowOwner(%rcx,%rax), %rdi
        je      7f                          # held by this thread already
        cmp     kGrowBias(%rcx,%rax), %rdi
        jne     7f
        movq    $1, kGrowFast(%rcx,%rax)    # the biased hold
        cmp     kGrowBias(%rcx,%rax), %rdi  # and the bias still holds
        jne     6f
        incq    kHdrArrNum(%r11)            # the cell is in use (only this thread writes the count now)
        movq    $0, kGrowFast(%rcx,%rax)    # the lock given back
        HOLD_AND_RECORD 0
4:
        HOLD_AND_RECORD 1
1:
        mov     %rax, %rdi
        jmp     ArrSetDropHeldArray
6:
        movq    $0, kGrowFast(%rcx,%rax)
        jmp     7f
8:
        movq    $0, kSlotFast(%rcx)
7:
        mov     $1, %edi
9:
        jmp     ArraySetFromStackAny
        .cfi_endproc
        .size   ArraySetFromStack, .-ArraySetFromStack

# The first checks of the typed store, those of COMMON_FIND with the
# thread context in r13 (generated code keeps it there) and without the
# generation: r8 the thread's globals block, r10 the slot, r11 the header,
# rcx the cells in use.
.macro TYPED_FIND fail
        testb   $1, 8(%rsp)                 # the tag: kinds 1 and 3 are keys or variants
        jnz     \fail
        test    %r13, %r13
        jz      \fail
        mov     kTcExecTable(%r13), %r8
        test    %r8, %r8
        jz      \fail
        mov     kGlobCurExec(%r8), %r9
        test    %r9, %r9
        jz      \fail
        ARRAY_SLOT \fail
        ARRAY_HEADER \fail
.endm

# The typed store (service 208) as generated code calls it for a number
# assigned to an element of one subscript: the arguments of the store entry
# (the count 1 in rdi, the array variant in rsi, the line and the mode in
# rdx and rcx, the pair above the return address), with the source's
# address in r8 and its type (float, int64 or int) in r9, the module's
# ExecFuncTable in r12 and the thread context in r13. The common case, a
# number into a cell in use that holds a number or nothing, or into the one
# next cell within the block, of an array whose slot words are biased to
# this thread, with no element pending, nothing put off to release, the
# variant assignment in the table's Eq cell of variants and the plain copy
# in the Eq cell of the type, is the store and the
# assignment that ArraySetFromStack and ExecEq_VARIANT make of it, in one
# pass: the append as the store entry makes it, then the cell written
# inside the biased section of the slot words (no other thread takes its
# hold, nor reads it, while the section is open), in the assignment's
# order, so no hold is taken or left pending. The answer is then 0. Every
# other case, before anything changed or after an append, which the full
# store finds made, is the store entry's (ArraySetFromStack, the stack and
# the count as they came): it answers the cell, which the caller's
# assignment fills.
# A loop that stores through a stride (a sieve's crossing out, a column of
# a table of rows) finds its cells and their hold words in no cache once
# the stride passes a page, where the processor's own prefetch stops. The
# store into a cell in use (index r9 of the header in r11, rcx the cells in
# use) takes the stride from the thread's last such store and prefetches
# the cell and the hold word kPrefetchStrides strides ahead, if that cell is
# in use. A prefetch changes nothing and never faults, so a stride that
# does not hold again costs only the lines it fetched; rax and rcx are free
# here.
.set kPrefetchStrides, 3                    # a shift: eight strides ahead
.macro PREFETCH_AHEAD
        mov     %r9, %rax
        sub     %fs:_ZN3zav4exec19t_ArrLastStoreIndexE@tpoff, %rax  # the stride
        mov     %r9, %fs:_ZN3zav4exec19t_ArrLastStoreIndexE@tpoff
        shl     $kPrefetchStrides, %rax
        add     %r9, %rax
        cmp     %rcx, %rax
        jae     12f                         # past the cells in use (or before the first)
        lea     (%rax,%rax,2), %rcx
        prefetcht0 kHdrCells(%r11,%rcx,8)
        mov     kHdrSlotWords(%r11), %rcx
        prefetcht0 (%rcx,%rax,8)
12:
.endm

        .globl  ArrayStoreTyped
        .type   ArrayStoreTyped, @function
ArrayStoreTyped:
        .cfi_startproc
        cmp     $1, %rdi
        jne     9f
        lea     -kTypeFloat(%r9), %rax      # a number: float, int64 or int
        cmp     $2, %rax
        ja      9f
        cmp     $kDamagedBelow, %r8
        jb      9f
        mov     %r8, %rdx                   # the source (the line and the mode are not read)
        mov     %r9, %rdi                   #   and its type (the count is 1 again below)
        TYPED_FIND 7f
        ALONE_NOTE
        cmpq    $0, kGlobPendActive(%r8)    # an element pending: the full store ends it
        jne     7f
        cmpq    $0, kGlobDeferCount(%r8)    # releases put off: the full assignment runs them
        jne     7f
        lea     ExecEq_VARIANT(%rip), %rax
        cmp     kEqCells+8*kTypeVariant(%r12), %rax
        jne     7f                          # the assignment replaced: the caller calls its own
        lea     PlainCopies(%rip), %rax
        mov     -8*kTypeFloat(%rax,%rdi,8), %rax
        cmp     kEqCells(%r12,%rdi,8), %rax
        jne     7f                          # a replaced Eq cell: the full way calls it
        mov     %fs:_ZN3zav4exec7stripes8tls_selfE@tpoff, %r8  # the thread's identity
        test    %r8, %r8
        jz      7f
        mov     16(%rsp), %rax
        mov     (%rax), %r9                 # the index
        cmp     %rcx, %r9
        jb      3f                          # a cell in use
        jne     7f                          # past the next cell: the full store grows
        cmp     kHdrCapacity(%r11), %r9
        jae     7f                          # no room in the block
        lea     _ZN3zav4exec11g_GrowLocksE(%rip), %rcx  # the append: the slot's grow lock
        movzbl  %r10b, %eax                 #   at rcx + rax
        shl     $5, %eax
        cmp     kGrowOwner(%rcx,%rax), %r8
        je      7f                          # held by this thread already
        cmp     kGrowBias(%rcx,%rax), %r8
        jne     7f
        movq    $1, kGrowFast(%rcx,%rax)    # the biased hold
        cmp     kGrowBias(%rcx,%rax), %r8   # and the bias still holds
        jne     6f
        incq    kHdrArrNum(%r11)            # the cell is in use (only this thread writes the count now)
        movq    $0, kGrowFast(%rcx,%rax)    # the lock given back
        jmp     4f
3:
        PREFETCH_AHEAD
4:
        OPEN_BIASED %r10, %r8, 7f, 8f
        cmpq    $0, (%r10,%r9,8)            # the cell's hold word free
        jne     8f
        lea     (%r9,%r9,2), %rax
        lea     kHdrCells(%r11,%rax,8), %rax
        movabs  $0xBFFFFFFFFFFFFFFF, %rcx   # the old type without the lock bit
        and     (%rax), %rcx
        jz      1f                          # empty
        sub     $kTypeFloat, %rcx
        cmp     $2, %rcx
        ja      8f                          # it owns something, or is no number
1:
        movq    $0, 16(%rax)                # the store, in the assignment's order
        mov     %rdi, (%rax)
        mov     (%rdx), %rcx
        mov     %rcx, 8(%rax)
        movq    $0, kSlotFast(%r10)         # the section closes
        xor     %eax, %eax
        ret
6:
        movq    $0, kGrowFast(%rcx,%rax)
        jmp     7f
8:
        movq    $0, kSlotFast(%r10)
7:
        mov     $1, %edi
9:
        jmp     ArraySetFromStack
        .cfi_endproc
        .size   ArrayStoreTyped, .-ArrayStoreTyped

        .section .note.GNU-stack,"",@progbits
