# Probes of the enter routine tests.
        .text

# EnterSeenProbe: a target of the enter routine. Records into EnterSeen:
#  0 r12   1 r13   2 rbp   3 rbx   4..9 rdi, rsi, rdx, rcx, r8, r9
#  10..13 the stack words at [rsp + 8] .. [rsp + 32]   14 MXCSR
#  15 x87 control word   16 rsp mod 16
# then wrecks every callee-saved register and the floating-point control
# state, and returns 0x77.
        .globl  EnterSeenProbe
        .type   EnterSeenProbe, @function
EnterSeenProbe:
        lea     EnterSeen(%rip), %rax
        mov     %r12, 0(%rax)
        mov     %r13, 8(%rax)
        mov     %rbp, 16(%rax)
        mov     %rbx, 24(%rax)
        mov     %rdi, 32(%rax)
        mov     %rsi, 40(%rax)
        mov     %rdx, 48(%rax)
        mov     %rcx, 56(%rax)
        mov     %r8, 64(%rax)
        mov     %r9, 72(%rax)
        mov     8(%rsp), %r10
        mov     %r10, 80(%rax)
        mov     16(%rsp), %r10
        mov     %r10, 88(%rax)
        mov     24(%rsp), %r10
        mov     %r10, 96(%rax)
        mov     32(%rsp), %r10
        mov     %r10, 104(%rax)
        movq    $0, 112(%rax)
        stmxcsr 112(%rax)
        movq    $0, 120(%rax)
        fnstcw  120(%rax)
        mov     %rsp, %r10
        and     $15, %r10
        mov     %r10, 128(%rax)
        mov     $-1, %rbx
        mov     $-2, %rbp
        mov     $-3, %r12
        mov     $-4, %r13
        mov     $-5, %r14
        mov     $-6, %r15
        movl    $0x3F80, 136(%rax)
        ldmxcsr 136(%rax)
        movw    $0x077F, 136(%rax)
        fldcw   136(%rax)
        mov     $0x77, %eax
        ret
        .size   EnterSeenProbe, .-EnterSeenProbe

# uint64_t EnterRegsHarness(const ExecEnterTarget* rdi, const uint64_t* words rsi,
#                           uint64_t count rdx, uint64_t* out rcx)
# Loads known values into rbx, r12..r15, rbp (0x11.., 0x22.., 0x33..,
# 0x44.., 0x55.., 0x66..), MXCSR 0x5F80 and the x87 control word 0x0B7F,
# calls ExecEnterCall, and stores rbx, r12, r13, r14, r15, rbp, MXCSR and
# the x87 control word as they came back into out[0..7]; returns rax.
        .globl  EnterRegsHarness
        .type   EnterRegsHarness, @function
EnterRegsHarness:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $40, %rsp
        mov     %rcx, 0(%rsp)
        stmxcsr 8(%rsp)
        fnstcw  12(%rsp)
        movl    $0x5F80, 16(%rsp)
        ldmxcsr 16(%rsp)
        movw    $0x0B7F, 16(%rsp)
        fldcw   16(%rsp)
        movabs  $0x1111111111111111, %rbx
        movabs  $0x2222222222222222, %r12
        movabs  $0x3333333333333333, %r13
        movabs  $0x4444444444444444, %r14
        movabs  $0x5555555555555555, %r15
        movabs  $0x6666666666666666, %rbp
        call    ExecEnterCall@PLT
        mov     0(%rsp), %rcx
        mov     %rbx, 0(%rcx)
        mov     %r12, 8(%rcx)
        mov     %r13, 16(%rcx)
        mov     %r14, 24(%rcx)
        mov     %r15, 32(%rcx)
        mov     %rbp, 40(%rcx)
        movq    $0, 48(%rcx)
        stmxcsr 48(%rcx)
        movq    $0, 56(%rcx)
        fnstcw  56(%rcx)
        ldmxcsr 8(%rsp)
        fldcw   12(%rsp)
        add     $40, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret
        .size   EnterRegsHarness, .-EnterRegsHarness

# uint32_t EnterJumpProbe(JumpContext* rdi, const ExecEnterTarget* rsi,
#                         uint64_t* out rdx, uint64_t value rcx)
# Saves a context through the enter routine (the record's target is
# platform_sigsetjmp) with known values in rbx, r12..r15 and rbp, then
# wrecks them and resumes the context with value: the resume must land
# right after this routine's call of the enter routine, with the known
# values back (stored into out[0..5]); the result is the resume value.
        .globl  EnterJumpProbe
        .type   EnterJumpProbe, @function
EnterJumpProbe:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $40, %rsp
        mov     %rdi, 0(%rsp)
        mov     %rdx, 8(%rsp)
        mov     %rcx, 16(%rsp)
        mov     %rsi, %r11
        xor     %esi, %esi
        movabs  $0x1111111111111111, %rbx
        movabs  $0x2222222222222222, %r12
        movabs  $0x3333333333333333, %r13
        movabs  $0x4444444444444444, %r14
        movabs  $0x5555555555555555, %r15
        movabs  $0x6666666666666666, %rbp
        call    ExecEnterRoutine@PLT
        .globl  EnterJumpProbeSite
EnterJumpProbeSite:
        test    %eax, %eax
        jnz     1f
        mov     $-1, %rbx
        mov     $-2, %r12
        mov     $-3, %r13
        mov     $-4, %r14
        mov     $-5, %r15
        mov     $-6, %rbp
        mov     0(%rsp), %rdi
        mov     16(%rsp), %rsi
        call    platform_siglongjmp@PLT
        ud2
1:      mov     8(%rsp), %rcx
        mov     %rbx, 0(%rcx)
        mov     %r12, 8(%rcx)
        mov     %r13, 16(%rcx)
        mov     %r14, 24(%rcx)
        mov     %r15, 32(%rcx)
        mov     %rbp, 40(%rcx)
        add     $40, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret
        .size   EnterJumpProbe, .-EnterJumpProbe

        .data
        .globl  EnterSeen
        .align  8
EnterSeen:
        .zero   144

        .section .note.GNU-stack,"",@progbits
