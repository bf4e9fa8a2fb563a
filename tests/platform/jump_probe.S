# Test probes for the jump contexts, in assembly so that the registers that
# a jump must restore hold values the test chose.

# uint32_t jump_probe(JumpContext* rdi, uint64_t r13 rsi, uint64_t* out rdx,
#                     void (*clobber)(JumpContext*, uint64_t) rcx, uint64_t value r8)
# Loads known values into rbx, r12, r14, r15, rbp (r13 = rsi) and the
# floating-point control registers (MXCSR 0x3F80 round down, x87 control
# word 0x077F round down), saves the context, and lets clobber jump back
# with value. Afterwards out receives rbx, r12, r13, r14, r15, rbp, MXCSR
# and the x87 control word as they arrived; the result is the saving call's
# second return value.
# Frame: +0 context, +8 out, +16 clobber, +24 value, +32 caller's MXCSR,
# +36 caller's x87 control word, +40 scratch; 56 bytes keep rsp aligned.
        .text
        .globl  jump_probe
        .type   jump_probe, @function
jump_probe:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $56, %rsp
        mov     %rdi, 0(%rsp)
        mov     %rdx, 8(%rsp)
        mov     %rcx, 16(%rsp)
        mov     %r8, 24(%rsp)
        stmxcsr 32(%rsp)
        fnstcw  36(%rsp)
        movl    $0x3F80, 40(%rsp)
        ldmxcsr 40(%rsp)
        movw    $0x077F, 40(%rsp)
        fldcw   40(%rsp)
        mov     %rsi, %r13
        movabs  $0x1111111111111111, %rbx
        movabs  $0x2222222222222222, %r12
        movabs  $0x4444444444444444, %r14
        movabs  $0x5555555555555555, %r15
        movabs  $0x6666666666666666, %rbp
        mov     0(%rsp), %rdi
        xor     %esi, %esi
        call    platform_sigsetjmp@PLT
        test    %eax, %eax
        jnz     1f
        mov     0(%rsp), %rdi
        mov     24(%rsp), %rsi
        call    *16(%rsp)
        ud2
1:      mov     8(%rsp), %rcx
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
        ldmxcsr 32(%rsp)
        fldcw   36(%rsp)
        add     $56, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret
        .size   jump_probe, .-jump_probe

# void clobber_and_jump(JumpContext* rdi, uint64_t value rsi)
# Wrecks every callee-saved register and the floating-point control state,
# then resumes the context.
        .globl  clobber_and_jump
        .type   clobber_and_jump, @function
clobber_and_jump:
        sub     $8, %rsp
        mov     $-1, %rbx
        mov     $-2, %r12
        mov     $-3, %r13
        mov     $-4, %r14
        mov     $-5, %r15
        mov     $-6, %rbp
        movl    $0x1F80, 0(%rsp)
        ldmxcsr 0(%rsp)
        movw    $0x0F7F, 0(%rsp)
        fldcw   0(%rsp)
        call    platform_siglongjmp@PLT
        ud2
        .size   clobber_and_jump, .-clobber_and_jump

# uint32_t trap_probe()
# Loads known values into rbx, r12 to r15 and rax, executes int3, and then
# the 5-byte mov eax, 1 that a trap handler may step over: the result is 0
# when the handler moved the program counter past it, else 1.
        .globl  trap_probe
        .type   trap_probe, @function
trap_probe:
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        movabs  $0xA1A1A1A1A1A1A1A1, %rbx
        movabs  $0xC2C2C2C2C2C2C2C2, %r12
        movabs  $0xD3D3D3D3D3D3D3D3, %r13
        movabs  $0xE4E4E4E4E4E4E4E4, %r14
        movabs  $0xF5F5F5F5F5F5F5F5, %r15
        xor     %eax, %eax
        int3
        .byte   0xB8, 0x01, 0x00, 0x00, 0x00   # mov eax, 1
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        ret
        .size   trap_probe, .-trap_probe

# uint32_t enter_jump_probe(JumpContext* rdi, uint64_t r13 rsi, uint64_t* out rdx,
#                           void (*clobber)(JumpContext*, uint64_t) rcx, uint64_t value r8)
# jump_probe, with the context saved through enter_shape (a routine of the
# enter routine's shape whose target is platform_sigsetjmp): the saved
# context must resume here, after the call of enter_shape, with this
# routine's registers.
        .globl  enter_jump_probe
        .type   enter_jump_probe, @function
enter_jump_probe:
        push    %rbp
        push    %rbx
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $56, %rsp
        mov     %rdi, 0(%rsp)
        mov     %rdx, 8(%rsp)
        mov     %rcx, 16(%rsp)
        mov     %r8, 24(%rsp)
        stmxcsr 32(%rsp)
        fnstcw  36(%rsp)
        movl    $0x3F80, 40(%rsp)
        ldmxcsr 40(%rsp)
        movw    $0x077F, 40(%rsp)
        fldcw   40(%rsp)
        mov     %rsi, %r13
        movabs  $0x1111111111111111, %rbx
        movabs  $0x2222222222222222, %r12
        movabs  $0x4444444444444444, %r14
        movabs  $0x5555555555555555, %r15
        movabs  $0x6666666666666666, %rbp
        mov     0(%rsp), %rdi
        xor     %esi, %esi
        mov     platform_sigsetjmp@GOTPCREL(%rip), %r11
        call    enter_shape
        .globl  enter_jump_probe_site
enter_jump_probe_site:
        test    %eax, %eax
        jnz     1f
        mov     0(%rsp), %rdi
        mov     24(%rsp), %rsi
        call    *16(%rsp)
        ud2
1:      mov     8(%rsp), %rcx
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
        ldmxcsr 32(%rsp)
        fldcw   36(%rsp)
        add     $56, %rsp
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbx
        pop     %rbp
        ret
        .size   enter_jump_probe, .-enter_jump_probe

# enter_shape: calls *%r11 as the enter routine does: the prologue
# sub $0x268, %rsp (frame size 0x270), the caller's registers in the
# record at rsp + 0x70, its own values in every callee-saved register and
# in the floating-point control state around the call, then the marker
# movq %rax, %xmm0 after it.
        .globl  enter_shape
        .type   enter_shape, @function
enter_shape:
        sub     $0x268, %rsp
        mov     0x268(%rsp), %rax
        mov     %rax, 0x78(%rsp)
        mov     %rbp, 0x70(%rsp)
        mov     %r14, 0x80(%rsp)
        mov     %r12, 0x88(%rsp)
        mov     %r13, 0x90(%rsp)
        mov     %rbp, 0x98(%rsp)
        mov     %rbx, 0xa0(%rsp)
        mov     %r15, 0xa8(%rsp)
        movq    $0, 0xb0(%rsp)
        stmxcsr 0xb0(%rsp)
        movq    $0, 0xb8(%rsp)
        fnstcw  0xb8(%rsp)
        mov     $-7, %rbx
        mov     $-8, %r12
        mov     $-9, %r13
        mov     $-10, %r14
        mov     $-11, %r15
        mov     $-12, %rbp
        movl    $0x1F80, 0xc0(%rsp)
        ldmxcsr 0xc0(%rsp)
        movw    $0x027F, 0xc0(%rsp)
        fldcw   0xc0(%rsp)
        call    *%r11
        .globl  enter_shape_site
enter_shape_site:
        movq    %rax, %xmm0
        ldmxcsr 0xb0(%rsp)
        fldcw   0xb8(%rsp)
        mov     0x80(%rsp), %r14
        mov     0x88(%rsp), %r12
        mov     0x90(%rsp), %r13
        mov     0x98(%rsp), %rbp
        mov     0xa0(%rsp), %rbx
        mov     0xa8(%rsp), %r15
        add     $0x268, %rsp
        ret
        .size   enter_shape, .-enter_shape
        .section .note.GNU-stack,"",@progbits
