# uint64_t platform_native_invoke(const void* fn, const NativeCallFrame* frame)
#
# NativeCallFrame:  +0 gp[6]  +48 fp[8]  +112 stack  +120 nstack  +128 nfp
#
# Loads rdi..r9 from gp, xmm0..xmm7 from fp, copies nstack words to the
# outgoing argument area (lowest address first), sets AL to nfp for
# variadic callees and calls fn with rsp 16-byte aligned at the call.
        .text
        .globl  platform_native_invoke
        .type   platform_native_invoke, @function
platform_native_invoke:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        push    %rbx
        push    %r12
        mov     %rdi, %r12              # fn
        mov     %rsi, %rbx              # frame
        mov     120(%rbx), %rcx         # nstack
        lea     15(,%rcx,8), %rax
        and     $-16, %rax
        sub     %rax, %rsp
        and     $-16, %rsp
        mov     112(%rbx), %rsi         # stack words
        xor     %rdx, %rdx
1:      cmp     %rcx, %rdx
        jae     2f
        mov     (%rsi,%rdx,8), %rax
        mov     %rax, (%rsp,%rdx,8)
        inc     %rdx
        jmp     1b
2:      movsd   48(%rbx), %xmm0
        movsd   56(%rbx), %xmm1
        movsd   64(%rbx), %xmm2
        movsd   72(%rbx), %xmm3
        movsd   80(%rbx), %xmm4
        movsd   88(%rbx), %xmm5
        movsd   96(%rbx), %xmm6
        movsd   104(%rbx), %xmm7
        mov     0(%rbx), %rdi
        mov     8(%rbx), %rsi
        mov     16(%rbx), %rdx
        mov     24(%rbx), %rcx
        mov     32(%rbx), %r8
        mov     40(%rbx), %r9
        mov     128(%rbx), %rax         # AL = vector registers used
        call    *%r12
        lea     -16(%rbp), %rsp
        pop     %r12
        pop     %rbx
        pop     %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   platform_native_invoke, .-platform_native_invoke
        .section .note.GNU-stack,"",@progbits
