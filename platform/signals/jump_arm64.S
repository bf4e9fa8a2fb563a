// Jump contexts on AArch64: saving and resuming a machine context without
// the C library, so that generated code can read the words (glibc mangles
// the pointers of its sigjmp_buf).
//
// JumpContext, 25 words (200 bytes):
//    +0  word 0   x19          +8  word 1   x20
//   +16  word 2   x21, the ThreadContext of generated code
//   +24  words 3-7   x22 to x26
//   +64  word 8   saved-mask flag (low 32 bits: 1 when word 22 holds the mask)
//   +72  words 9-10  x27, x28
//   +88  word 11  x29          +96  word 12  x30, the resume address
//  +104  word 13  sp as the saving call had it
//  +112  words 14-21  d8 to d15
//  +176  words 22-24  signal mask: the kernel's 64-bit set in word 22, then 0

// The caller's callee-saved registers, frame, resume address and stack
// pointer into the context at x0 (x9 is used).
.macro SAVE_CALLER
        stp     x19, x20, [x0, #0]
        stp     x21, x22, [x0, #16]
        stp     x23, x24, [x0, #32]
        stp     x25, x26, [x0, #48]
        stp     x27, x28, [x0, #72]
        stp     x29, x30, [x0, #88]
        mov     x9, sp
        str     x9, [x0, #104]
        stp     d8, d9, [x0, #112]
        stp     d10, d11, [x0, #128]
        stp     d12, d13, [x0, #144]
        stp     d14, d15, [x0, #160]
.endm

// int platform_sigsetjmp(JumpContext* x0, int save_mask w1)
// Records the caller's state, then finishes in C++ (platform_jump_save_mask)
// by a tail branch, x30 still the caller's, which returns 0 to the caller.
        .text
        .p2align 2
        .globl  platform_sigsetjmp
        .type   platform_sigsetjmp, %function
platform_sigsetjmp:
        .cfi_startproc
        SAVE_CALLER
        b       platform_jump_save_mask
        .cfi_endproc
        .size   platform_sigsetjmp, .-platform_sigsetjmp

// int platform_setjmp(JumpContext* x0): platform_sigsetjmp without the mask.
        .globl  platform_setjmp
        .type   platform_setjmp, %function
platform_setjmp:
        .cfi_startproc
        mov     w1, #0
        b       platform_sigsetjmp
        .cfi_endproc
        .size   platform_setjmp, .-platform_setjmp

// int platform_setjmp_local(JumpContext* x0): platform_setjmp for a caller
// that is not the target of the enter routine, whole in assembly: the
// saved-mask flag and the mask words are 0, no mask is saved.
        .globl  platform_setjmp_local
        .type   platform_setjmp_local, %function
platform_setjmp_local:
        .cfi_startproc
        SAVE_CALLER
        str     xzr, [x0, #64]
        stp     xzr, xzr, [x0, #176]
        str     xzr, [x0, #192]
        mov     w0, #0
        ret
        .cfi_endproc
        .size   platform_setjmp_local, .-platform_setjmp_local

// [[noreturn]] void platform_jump_resume(const JumpContext* x0, uint32_t w1)
// Loads the saved state and continues at the resume address with w0 = w1.
        .globl  platform_jump_resume
        .type   platform_jump_resume, %function
platform_jump_resume:
        .cfi_startproc
        ldp     x19, x20, [x0, #0]
        ldp     x21, x22, [x0, #16]
        ldp     x23, x24, [x0, #32]
        ldp     x25, x26, [x0, #48]
        ldp     x27, x28, [x0, #72]
        ldp     x29, x30, [x0, #88]
        ldp     d8, d9, [x0, #112]
        ldp     d10, d11, [x0, #128]
        ldp     d12, d13, [x0, #144]
        ldp     d14, d15, [x0, #160]
        ldr     x9, [x0, #104]
        mov     sp, x9
        mov     w0, w1
        br      x30
        .cfi_endproc
        .size   platform_jump_resume, .-platform_jump_resume
        .section .note.GNU-stack,"",%progbits
