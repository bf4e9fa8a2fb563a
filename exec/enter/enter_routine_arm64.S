// The enter routine on AArch64: every entry from C++ into compiled code.
//
// Entered with x16 pointing to an ExecEnterTarget {target, x20 (the
// function table), x21 (0: the thread's own context), x22 and x29 (the
// frames), x19 (the data base)}, the C arguments in x0..x7 and d0..d7, the
// caller's stack arguments at sp. The frame is 496 bytes, its record
// (NativeEntryFrame, exec/threads.h) at B = sp after the prologue:
//
//   B + 0x000  x29, x30          B + 0x010  x19..x28
//   B + 0x060  d8..d15           B + 0x0a0  the ExecEnterTarget
//   B + 0x0a8  the caller's context        B + 0x0b0  the target's context
//   B + 0x0b8  the target's result         B + 0x0c0  spare
//   B + 0x0e0  d0..d7            B + 0x120  the four saved links
//   B + 0x140  x0..x7            B + 0x180  the caller's first 14 stack words
//
// platform_sigsetjmp recognises this routine by its call of the target
// (blr x17), the word after it (fmov d0, x0) and the prologue
// stp x29, x30, [sp, #-496]!, which saves x19 to x28 and d8 to d15 where
// the rebuild reads them: keep those three instructions as they are, the
// saves where they are, and the prologue within 511 words of the call.
//
// ExecEnterBegin (C++) finds or makes the thread's context, links the frame
// into the target's context and installs that context as the thread's
// current one; ExecEnterEnd undoes both.

        .text
        .p2align 2
        .globl  ExecEnterRoutine
        .type   ExecEnterRoutine, %function
ExecEnterRoutine:
        .cfi_startproc
        stp     x29, x30, [sp, #-496]!
        .cfi_def_cfa_offset 496
        .cfi_offset x29, -496
        .cfi_offset x30, -488
        stp     x19, x20, [sp, #16]
        stp     x21, x22, [sp, #32]
        stp     x23, x24, [sp, #48]
        stp     x25, x26, [sp, #64]
        stp     x27, x28, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        mov     x29, sp
        str     x16, [sp, #0xa0]
        stp     d0, d1, [sp, #0xe0]
        stp     d2, d3, [sp, #0xf0]
        stp     d4, d5, [sp, #0x100]
        stp     d6, d7, [sp, #0x110]
        stp     x0, x1, [sp, #0x140]
        stp     x2, x3, [sp, #0x150]
        stp     x4, x5, [sp, #0x160]
        stp     x6, x7, [sp, #0x170]
        add     x9, sp, #496                    // the caller's stack words
        ldp     x10, x11, [x9, #0]
        stp     x10, x11, [sp, #0x180]
        ldp     x10, x11, [x9, #16]
        stp     x10, x11, [sp, #0x190]
        ldp     x10, x11, [x9, #32]
        stp     x10, x11, [sp, #0x1a0]
        ldp     x10, x11, [x9, #48]
        stp     x10, x11, [sp, #0x1b0]
        ldp     x10, x11, [x9, #64]
        stp     x10, x11, [sp, #0x1c0]
        ldp     x10, x11, [x9, #80]
        stp     x10, x11, [sp, #0x1d0]
        ldp     x10, x11, [x9, #96]
        stp     x10, x11, [sp, #0x1e0]
        mov     x0, sp
        bl      ExecEnterBegin
        mov     x21, x0
        ldp     d0, d1, [sp, #0xe0]
        ldp     d2, d3, [sp, #0xf0]
        ldp     d4, d5, [sp, #0x100]
        ldp     d6, d7, [sp, #0x110]
        ldp     x0, x1, [sp, #0x140]
        ldp     x2, x3, [sp, #0x150]
        ldp     x4, x5, [sp, #0x160]
        ldp     x6, x7, [sp, #0x170]
        ldr     x16, [sp, #0xa0]                // the target record
        ldr     x20, [x16, #8]
        ldr     x22, [x16, #24]
        ldr     x19, [x16, #32]
        ldr     x17, [x16, #0]
        blr     x17                             // d63f0220
        .globl  ExecEnterReturnSite
ExecEnterReturnSite:
        fmov    d0, x0                          // 9e670000
        str     x0, [sp, #0xb8]
        mov     x0, sp
        bl      ExecEnterEnd
        ldr     x0, [sp, #0xb8]
        fmov    d0, x0
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        ldp     x19, x20, [sp, #16]
        ldp     x21, x22, [sp, #32]
        ldp     x23, x24, [sp, #48]
        ldp     x25, x26, [sp, #64]
        ldp     x27, x28, [sp, #80]
        ldp     x29, x30, [sp], #496
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   ExecEnterRoutine, .-ExecEnterRoutine

// uint64_t ExecEnterCall(const ExecEnterTarget* x0, const uint64_t* words x1,
//                        uint64_t count x2)
// Builds a block of 14 stack words (the first count words, at most 14, the
// rest 0), loads x0..x5 from the block's first six words (x6 and x7 0, as
// the x86-64 form leaves its last two argument words) and calls the enter
// routine with x16 = the target record.
        .globl  ExecEnterCall
        .type   ExecEnterCall, %function
ExecEnterCall:
        .cfi_startproc
        sub     sp, sp, #128
        .cfi_def_cfa_offset 128
        stp     x29, x30, [sp, #112]
        .cfi_offset x29, -16
        .cfi_offset x30, -8
        add     x29, sp, #112
        mov     x16, x0
        cmp     x2, #14
        b.ls    1f
        mov     x2, #14
1:      mov     x9, #0
2:      mov     x10, #0
        cmp     x9, x2
        b.hs    3f
        ldr     x10, [x1, x9, lsl #3]
3:      str     x10, [sp, x9, lsl #3]
        add     x9, x9, #1
        cmp     x9, #14
        b.lo    2b
        ldp     x0, x1, [sp, #0]
        ldp     x2, x3, [sp, #16]
        ldp     x4, x5, [sp, #32]
        mov     x6, #0
        mov     x7, #0
        bl      ExecEnterRoutine
        ldp     x29, x30, [sp, #112]
        add     sp, sp, #128
        .cfi_def_cfa_offset 0
        ret
        .cfi_endproc
        .size   ExecEnterCall, .-ExecEnterCall

        .section .note.GNU-stack,"",%progbits
