// ZAV_TryArm on AArch64: the try block's arming call from generated code.
// Hands the caller's return address (x30), its stack pointer at the call
// and its module's ExecFuncTable (x20) to TryArmFrom, keeping x30.
        .text
        .p2align 2
        .globl  ZAV_TryArm
        .type   ZAV_TryArm, %function
ZAV_TryArm:
        mov     x0, x30
        mov     x1, sp
        mov     x2, x20
        b       TryArmFrom
        .size   ZAV_TryArm, .-ZAV_TryArm
        .section .note.GNU-stack,"",%progbits
