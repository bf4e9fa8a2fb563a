# Entry of the try-record service in x86-64 assembly: ZAV_TryArm needs the
# return address and the stack pointer of the arming code and the function
# table that code holds in r12.

        .text

# TryRecord* ZAV_TryArm()
#
# Service slot 872. Passes the arming code's return address, its stack
# pointer at the call (just above the return address) and r12 on to
# TryArmFrom; the tail jump keeps the caller's return address and stack,
# and the C++ routine realigns the stack itself.
        .globl  ZAV_TryArm
        .type   ZAV_TryArm, @function
ZAV_TryArm:
        .cfi_startproc
        mov     (%rsp), %rdi
        lea     8(%rsp), %rsi
        mov     %r12, %rdx
        jmp     TryArmFrom@PLT
        .cfi_endproc
        .size   ZAV_TryArm, .-ZAV_TryArm

        .section .note.GNU-stack,"",@progbits
