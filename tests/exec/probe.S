# Probes of the executive tests.
        .text

# ExecTestProbe: what CallWithFuncTable hands its target. Stores r12, r13,
# rdi, rsi, rdx, rcx, r8, r9 and the six words at [rsp + 8] .. [rsp + 48]
# into ExecProbeSeen[0..13], records rsp mod 16 in ExecProbeSeen[14] and
# returns 0x5A5A.
        .globl  ExecTestProbe
        .type   ExecTestProbe, @function
ExecTestProbe:
        lea     ExecProbeSeen(%rip), %rax
        mov     %r12, 0(%rax)
        mov     %r13, 8(%rax)
        mov     %rdi, 16(%rax)
        mov     %rsi, 24(%rax)
        mov     %rdx, 32(%rax)
        mov     %rcx, 40(%rax)
        mov     %r8, 48(%rax)
        mov     %r9, 56(%rax)
        mov     8(%rsp), %r10
        mov     %r10, 64(%rax)
        mov     16(%rsp), %r10
        mov     %r10, 72(%rax)
        mov     24(%rsp), %r10
        mov     %r10, 80(%rax)
        mov     32(%rsp), %r10
        mov     %r10, 88(%rax)
        mov     40(%rsp), %r10
        mov     %r10, 96(%rax)
        mov     48(%rsp), %r10
        mov     %r10, 104(%rax)
        mov     %rsp, %r10
        and     $15, %r10
        mov     %r10, 112(%rax)
        mov     $0x5A5A, %eax
        ret
        .size   ExecTestProbe, .-ExecTestProbe

# uint64_t ExecTestCallMisaligned(fn rdi, a0 rsi, a1 rdx, a2 rcx, a3 r8)
# Calls fn(a0, a1, a2, a3) so that fn is entered with rsp 8 bytes off the
# alignment the C convention promises (rsp % 16 == 0 at entry), as
# generated code may call an engine routine.
        .globl  ExecTestCallMisaligned
        .type   ExecTestCallMisaligned, @function
ExecTestCallMisaligned:
        push    %rbp
        mov     %rsp, %rbp
        and     $-16, %rsp
        sub     $8, %rsp
        mov     %rdi, %rax
        mov     %rsi, %rdi
        mov     %rdx, %rsi
        mov     %rcx, %rdx
        mov     %r8, %rcx
        call    *%rax
        mov     %rbp, %rsp
        pop     %rbp
        ret
        .size   ExecTestCallMisaligned, .-ExecTestCallMisaligned

        .data
        .globl  ExecProbeSeen
        .align  8
ExecProbeSeen:
        .zero   120

        .section .note.GNU-stack,"",@progbits
