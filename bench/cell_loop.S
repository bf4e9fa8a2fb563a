# uint64_t BenchCellLoop(const BenchCellCall* call rdi)
#
# Calls one typed-operation cell count times the way generated code calls
# it: r12 holds the module's ExecFuncTable, r13 the thread context, the
# operands go in rdi, rsi, rdx, rcx, and the call is indirect through the
# cell word [r12 + 8 x word].
#
# BenchCellCall: +0 table, +8 context, +16 word, +24 left, +32 right,
#                +40 third argument, +48 fourth argument, +56 count (>= 1)
        .text
        .globl  BenchCellLoop
        .type   BenchCellLoop, @function
BenchCellLoop:
        .cfi_startproc
        push    %rbx
        push    %rbp
        push    %r12
        push    %r13
        push    %r14
        push    %r15
        sub     $24, %rsp               # 16-byte alignment at the calls, two spill slots
        .cfi_adjust_cfa_offset 72
        mov     0(%rdi), %r12           # table
        mov     8(%rdi), %r13           # context
        mov     16(%rdi), %rbx          # cell word index
        mov     24(%rdi), %r14          # left
        mov     32(%rdi), %r15          # right
        mov     40(%rdi), %rax
        mov     %rax, 0(%rsp)           # third argument
        mov     48(%rdi), %rax
        mov     %rax, 8(%rsp)           # fourth argument
        mov     56(%rdi), %rbp          # count
1:
        mov     %r14, %rdi
        mov     %r15, %rsi
        mov     0(%rsp), %rdx
        mov     8(%rsp), %rcx
        call    *(%r12,%rbx,8)          # call [r12 + 8 x word]
        dec     %rbp
        jnz     1b
        add     $24, %rsp
        .cfi_adjust_cfa_offset -72
        pop     %r15
        pop     %r14
        pop     %r13
        pop     %r12
        pop     %rbp
        pop     %rbx
        ret
        .cfi_endproc
        .size   BenchCellLoop, .-BenchCellLoop

        .section .note.GNU-stack,"",@progbits
