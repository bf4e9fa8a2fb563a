# Jump contexts: saving and resuming a machine context without the C
# library, so that generated code can read the words (glibc mangles the
# pointers of its sigjmp_buf).
#
# JumpContext, 25 words (200 bytes); the roles mirror the arm64 layout word
# for word (x19 -> rbx, x20 -> r12, x21 -> r13, x22 -> r14, x23 -> r15,
# x29 -> rbp, x30 -> the resume address, d8..d15 -> the floating-point
# control state):
#    +0  word 0   rbx
#    +8  word 1   r12
#   +16  word 2   r13, the ThreadContext of generated code
#   +24  word 3   r14
#   +32  word 4   r15
#   +40  words 5-7   reserved, 0
#   +64  word 8   saved-mask flag (low 32 bits: 1 when word 22 holds the mask)
#   +72  words 9-10  reserved, 0
#   +88  word 11  rbp
#   +96  word 12  resume address (the saving call's return address)
#  +104  word 13  rsp as the saving call left it (after its return)
#  +112  word 14  MXCSR (low 32 bits)
#  +120  word 15  x87 control word (low 16 bits)
#  +128  words 16-21 reserved, 0
#  +176  words 22-24 signal mask: the kernel's 64-bit set in word 22, then 0

# The caller's callee-saved registers, frame, resume address, stack pointer
# and floating-point control state into the context at rdi (rax is used).
.macro SAVE_CALLER
        mov     %rbx, 0(%rdi)
        mov     %r12, 8(%rdi)
        mov     %r13, 16(%rdi)
        mov     %r14, 24(%rdi)
        mov     %r15, 32(%rdi)
        mov     %rbp, 88(%rdi)
        mov     (%rsp), %rax
        mov     %rax, 96(%rdi)
        lea     8(%rsp), %rax
        mov     %rax, 104(%rdi)
        movq    $0, 112(%rdi)
        stmxcsr 112(%rdi)
        movq    $0, 120(%rdi)
        fnstcw  120(%rdi)
.endm

# int platform_sigsetjmp(JumpContext* rdi, int save_mask esi)
# Records the caller's callee-saved registers, frame, stack pointer, resume
# address and floating-point control state, then finishes in C++
# (platform_jump_save_mask) with the stack as it was at entry, which
# returns 0 to the caller.
        .text
        .globl  platform_sigsetjmp
        .type   platform_sigsetjmp, @function
platform_sigsetjmp:
        .cfi_startproc
        SAVE_CALLER
        jmp     platform_jump_save_mask@PLT
        .cfi_endproc
        .size   platform_sigsetjmp, .-platform_sigsetjmp

# int platform_setjmp(JumpContext* rdi): platform_sigsetjmp without the mask.
        .globl  platform_setjmp
        .type   platform_setjmp, @function
platform_setjmp:
        .cfi_startproc
        xor     %esi, %esi
        jmp     platform_sigsetjmp
        .cfi_endproc
        .size   platform_setjmp, .-platform_setjmp

# int platform_setjmp_local(JumpContext* rdi): platform_setjmp for a caller
# that is not the target of the enter routine, whole in assembly: the
# reserved words and the saved-mask flag are 0, no mask is saved.
        .globl  platform_setjmp_local
        .type   platform_setjmp_local, @function
platform_setjmp_local:
        .cfi_startproc
        SAVE_CALLER
        xor     %eax, %eax
        mov     %rax, 40(%rdi)
        mov     %rax, 48(%rdi)
        mov     %rax, 56(%rdi)
        mov     %rax, 64(%rdi)
        mov     %rax, 72(%rdi)
        mov     %rax, 80(%rdi)
        mov     %rax, 128(%rdi)
        mov     %rax, 136(%rdi)
        mov     %rax, 144(%rdi)
        mov     %rax, 152(%rdi)
        mov     %rax, 160(%rdi)
        mov     %rax, 168(%rdi)
        mov     %rax, 176(%rdi)
        mov     %rax, 184(%rdi)
        mov     %rax, 192(%rdi)
        ret
        .cfi_endproc
        .size   platform_setjmp_local, .-platform_setjmp_local

# [[noreturn]] void platform_jump_resume(const JumpContext* rdi, uint32_t esi)
# Loads the saved state and continues at the resume address with eax = esi.
        .globl  platform_jump_resume
        .type   platform_jump_resume, @function
platform_jump_resume:
        .cfi_startproc
        mov     %esi, %eax
        ldmxcsr 112(%rdi)
        fldcw   120(%rdi)
        mov     0(%rdi), %rbx
        mov     8(%rdi), %r12
        mov     16(%rdi), %r13
        mov     24(%rdi), %r14
        mov     32(%rdi), %r15
        mov     88(%rdi), %rbp
        mov     104(%rdi), %rsp
        jmp     *96(%rdi)
        .cfi_endproc
        .size   platform_jump_resume, .-platform_jump_resume
        .section .note.GNU-stack,"",@progbits
