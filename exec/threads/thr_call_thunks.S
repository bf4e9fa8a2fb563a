# Entries of the thread call stack that generated code calls through
# function-table words 264 (ThrCallPush) and 263 (ThrCallPop).
#
# Both hand the compiled caller's registers to their C++ halves as a
# ThrCallRegs record {r12 table, r13 context, r14 object body, rbx data
# base} and take r14 and rbx back from it. They keep rdi, rsi, rdx, rcx,
# r8, r9, r10, r11 and xmm0..xmm7, so that a push may sit between loading a
# call's arguments and the call; ThrCallPush keeps rax as well, ThrCallPop
# returns the restored data base in rax. Frame (rsp 16-byte aligned):
#    0 the record   32 rax, rdi, rsi, rdx, rcx, r8, r9, r10, r11   112 xmm0..xmm7

        .text

.macro  THR_SAVE
        push    %rbp
        mov     %rsp, %rbp
        and     $-16, %rsp
        sub     $240, %rsp
        mov     %r12, 0(%rsp)
        mov     %r13, 8(%rsp)
        mov     %r14, 16(%rsp)
        mov     %rbx, 24(%rsp)
        mov     %rax, 32(%rsp)
        mov     %rdi, 40(%rsp)
        mov     %rsi, 48(%rsp)
        mov     %rdx, 56(%rsp)
        mov     %rcx, 64(%rsp)
        mov     %r8, 72(%rsp)
        mov     %r9, 80(%rsp)
        mov     %r10, 88(%rsp)
        mov     %r11, 96(%rsp)
        movups  %xmm0, 112(%rsp)
        movups  %xmm1, 128(%rsp)
        movups  %xmm2, 144(%rsp)
        movups  %xmm3, 160(%rsp)
        movups  %xmm4, 176(%rsp)
        movups  %xmm5, 192(%rsp)
        movups  %xmm6, 208(%rsp)
        movups  %xmm7, 224(%rsp)
        mov     %rsp, %rdi
.endm

.macro  THR_RESTORE
        mov     16(%rsp), %r14
        mov     24(%rsp), %rbx
        mov     40(%rsp), %rdi
        mov     48(%rsp), %rsi
        mov     56(%rsp), %rdx
        mov     64(%rsp), %rcx
        mov     72(%rsp), %r8
        mov     80(%rsp), %r9
        mov     88(%rsp), %r10
        mov     96(%rsp), %r11
        movups  112(%rsp), %xmm0
        movups  128(%rsp), %xmm1
        movups  144(%rsp), %xmm2
        movups  160(%rsp), %xmm3
        movups  176(%rsp), %xmm4
        movups  192(%rsp), %xmm5
        movups  208(%rsp), %xmm6
        movups  224(%rsp), %xmm7
.endm

        .globl  ThrCallPush
        .type   ThrCallPush, @function
ThrCallPush:
        THR_SAVE
        call    ThrCallPushRegs@PLT
        THR_RESTORE
        mov     32(%rsp), %rax
        mov     %rbp, %rsp
        pop     %rbp
        ret
        .size   ThrCallPush, .-ThrCallPush

        .globl  ThrCallPop
        .type   ThrCallPop, @function
ThrCallPop:
        THR_SAVE
        call    ThrCallPopRegs@PLT
        THR_RESTORE
        mov     %rbx, %rax
        mov     %rbp, %rsp
        pop     %rbp
        ret
        .size   ThrCallPop, .-ThrCallPop

        .section .note.GNU-stack,"",@progbits
