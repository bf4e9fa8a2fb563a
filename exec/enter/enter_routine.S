# The enter routine: every entry from C++ into compiled code.
#
# Entered with r11 pointing to an ExecEnterTarget {target, r12, r13 (0: the
# thread's own context), rbp (also r14, the default form's frame
# register), rbx}, the C arguments in rdi..r9 and
# xmm0..xmm7, stack arguments above the return address. The frame, with
# A = rsp after the prologue and B = A + 0x70 the native entry frame
# (NativeEntryFrame, exec.h):
#
#   A + 0x000  14 outgoing stack words (the caller's first 14 stack words)
#   B + 0x000  caller's rbp            B + 0x040  caller's MXCSR
#   B + 0x008  return address          B + 0x048  caller's x87 control word
#   B + 0x010  r14   B + 0x018  r12    B + 0x050  the ExecEnterTarget
#   B + 0x020  r13   B + 0x028  rbp    B + 0x058  the caller's context
#   B + 0x030  rbx   B + 0x038  r15    B + 0x060  the target's context
#   B + 0x068  the target's result     B + 0x0e0  xmm0..xmm7
#   B + 0x140  rdi..r9, 0, 0           B + 0x180  the 14 stack words
#   A + 0x260  padding                 A + 0x268  return address
#
# The frame is 0x270 bytes from A to the caller's stack pointer after the
# return. platform_sigsetjmp recognises this routine by the bytes around
# the call of the target (call *%r11, then movq %rax, %xmm0) and by the
# prologue sub $0x268, %rsp: keep those three instructions as they are and
# the prologue within 511 bytes before the call.
#
# ExecEnterBegin (C++) finds or makes the thread's context, links the frame
# into the target's context and installs that context as the thread's
# current one; ExecEnterEnd undoes both.

        .text
        .globl  ExecEnterRoutine
        .type   ExecEnterRoutine, @function
ExecEnterRoutine:
        .cfi_startproc
        sub     $0x268, %rsp                    # 48 81 EC 68 02 00 00
        .cfi_adjust_cfa_offset 0x268
        lea     0x70(%rsp), %r10                # B
        mov     %rbp, 0x00(%r10)
        mov     0x1f8(%r10), %rax
        mov     %rax, 0x08(%r10)
        mov     %r14, 0x10(%r10)
        mov     %r12, 0x18(%r10)
        mov     %r13, 0x20(%r10)
        mov     %rbp, 0x28(%r10)
        mov     %rbx, 0x30(%r10)
        mov     %r15, 0x38(%r10)
        movq    $0, 0x40(%r10)
        stmxcsr 0x40(%r10)
        movq    $0, 0x48(%r10)
        fnstcw  0x48(%r10)
        mov     %r11, 0x50(%r10)
        lea     0x100(%r10), %rax               # B + 0x100
        movq    %xmm0, -0x20(%rax)
        movq    %xmm1, -0x18(%rax)
        movq    %xmm2, -0x10(%rax)
        movq    %xmm3, -0x08(%rax)
        movq    %xmm4, 0x00(%rax)
        movq    %xmm5, 0x08(%rax)
        movq    %xmm6, 0x10(%rax)
        movq    %xmm7, 0x18(%rax)
        mov     %rdi, 0x40(%rax)
        mov     %rsi, 0x48(%rax)
        mov     %rdx, 0x50(%rax)
        mov     %rcx, 0x58(%rax)
        mov     %r8, 0x60(%rax)
        mov     %r9, 0x68(%rax)
        movq    $0, 0x70(%rax)
        movq    $0, 0x78(%rax)
        xor     %ecx, %ecx
1:      mov     0x270(%rsp,%rcx,8), %rdx        # the caller's stack words
        mov     %rdx, 0x1f0(%rsp,%rcx,8)        # into the frame
        mov     %rdx, (%rsp,%rcx,8)             # and out to the target
        inc     %ecx
        cmp     $14, %ecx
        jb      1b
        mov     %r10, %rdi
        call    ExecEnterBegin@PLT
        mov     %rax, %r13
        lea     0x170(%rsp), %rax               # B + 0x100
        movq    -0x20(%rax), %xmm0
        movq    -0x18(%rax), %xmm1
        movq    -0x10(%rax), %xmm2
        movq    -0x08(%rax), %xmm3
        movq    0x00(%rax), %xmm4
        movq    0x08(%rax), %xmm5
        movq    0x10(%rax), %xmm6
        movq    0x18(%rax), %xmm7
        mov     0x40(%rax), %rdi
        mov     0x48(%rax), %rsi
        mov     0x50(%rax), %rdx
        mov     0x58(%rax), %rcx
        mov     0x60(%rax), %r8
        mov     0x68(%rax), %r9
        mov     -0xb0(%rax), %r11               # B + 0x50: the target record
        mov     8(%r11), %r12
        mov     24(%r11), %rbp
        mov     %rbp, %r14                      # the default form's frame register too
        mov     32(%r11), %rbx
        mov     0(%r11), %r11
        ldmxcsr ExecEnterMxcsr(%rip)
        fldcw   ExecEnterX87(%rip)
        mov     $8, %eax                        # vector registers, for variadic targets
        call    *%r11                           # 41 FF D3
        .globl  ExecEnterReturnSite
ExecEnterReturnSite:
        movq    %rax, %xmm0                     # 66 48 0F 6E C0
        mov     %rax, 0xd8(%rsp)                # B + 0x68
        lea     0x70(%rsp), %rdi
        call    ExecEnterEnd@PLT
        mov     0xd8(%rsp), %rax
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
        .cfi_adjust_cfa_offset -0x268
        ret
        .cfi_endproc
        .size   ExecEnterRoutine, .-ExecEnterRoutine

# uint64_t ExecEnterCall(const ExecEnterTarget* rdi, const uint64_t* words rsi,
#                        uint64_t count rdx)
# Builds a block of 14 stack words (the first count words, at most 14, the
# rest 0), loads rdi..r9 from the block's first six words and calls the
# enter routine with r11 = the target record.
        .globl  ExecEnterCall
        .type   ExecEnterCall, @function
ExecEnterCall:
        .cfi_startproc
        push    %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov     %rsp, %rbp
        .cfi_def_cfa_register %rbp
        sub     $0x70, %rsp
        mov     %rdi, %r11
        cmp     $14, %rdx
        jbe     2f
        mov     $14, %edx
2:      xor     %ecx, %ecx
3:      xor     %eax, %eax
        cmp     %rdx, %rcx
        jae     4f
        mov     (%rsi,%rcx,8), %rax
4:      mov     %rax, (%rsp,%rcx,8)
        inc     %ecx
        cmp     $14, %ecx
        jb      3b
        mov     0x00(%rsp), %rdi
        mov     0x08(%rsp), %rsi
        mov     0x10(%rsp), %rdx
        mov     0x18(%rsp), %rcx
        mov     0x20(%rsp), %r8
        mov     0x28(%rsp), %r9
        call    ExecEnterRoutine
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   ExecEnterCall, .-ExecEnterCall

        .section .rodata
        .align  4
ExecEnterMxcsr:
        .long   0x1F80                          # all exceptions masked, round to nearest
ExecEnterX87:
        .short  0x027F                          # double precision, all exceptions masked

        .section .note.GNU-stack,"",@progbits
