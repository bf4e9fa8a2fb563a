// Entries of the thread call stack that generated code calls through
// function-table words 264 (ThrCallPush) and 263 (ThrCallPop), on AArch64.
//
// Both hand the compiled caller's registers to their C++ halves as a
// ThrCallRegs record {x20 table, x21 context, x22 object body, x19 data
// base} and take x22 and x19 back from it. They keep x0..x17 and q0..q7,
// so that a push may sit between loading a call's arguments and the call;
// ThrCallPop returns the restored data base in x0. Frame (320 bytes):
//    0 the record   32 x0..x17   176 q0..q7   304 x29, x30

        .text

.macro  THR_SAVE
        sub     sp, sp, #320
        stp     x29, x30, [sp, #304]
        add     x29, sp, #304
        stp     x20, x21, [sp, #0]
        stp     x22, x19, [sp, #16]
        stp     x0, x1, [sp, #32]
        stp     x2, x3, [sp, #48]
        stp     x4, x5, [sp, #64]
        stp     x6, x7, [sp, #80]
        stp     x8, x9, [sp, #96]
        stp     x10, x11, [sp, #112]
        stp     x12, x13, [sp, #128]
        stp     x14, x15, [sp, #144]
        stp     x16, x17, [sp, #160]
        stp     q0, q1, [sp, #176]
        stp     q2, q3, [sp, #208]
        stp     q4, q5, [sp, #240]
        stp     q6, q7, [sp, #272]
        mov     x0, sp
.endm

.macro  THR_RESTORE
        ldp     x22, x19, [sp, #16]
        ldp     x0, x1, [sp, #32]
        ldp     x2, x3, [sp, #48]
        ldp     x4, x5, [sp, #64]
        ldp     x6, x7, [sp, #80]
        ldp     x8, x9, [sp, #96]
        ldp     x10, x11, [sp, #112]
        ldp     x12, x13, [sp, #128]
        ldp     x14, x15, [sp, #144]
        ldp     x16, x17, [sp, #160]
        ldp     q0, q1, [sp, #176]
        ldp     q2, q3, [sp, #208]
        ldp     q4, q5, [sp, #240]
        ldp     q6, q7, [sp, #272]
        ldp     x29, x30, [sp, #304]
.endm

        .p2align 2
        .globl  ThrCallPush
        .type   ThrCallPush, %function
ThrCallPush:
        THR_SAVE
        bl      ThrCallPushRegs
        THR_RESTORE
        add     sp, sp, #320
        ret
        .size   ThrCallPush, .-ThrCallPush

        .globl  ThrCallPop
        .type   ThrCallPop, %function
ThrCallPop:
        THR_SAVE
        bl      ThrCallPopRegs
        THR_RESTORE
        mov     x0, x19
        add     sp, sp, #320
        ret
        .size   ThrCallPop, .-ThrCallPop

        .section .note.GNU-stack,"",%progbits
