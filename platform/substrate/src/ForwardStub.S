// The shared body of every superclass forwarder (SuperForwarder.cpp).
//
// Entered by a jump from a forwarder, with r11 pointing at the forwarder's
// target and every argument register as the original caller set it. It
// saves the argument registers (objc/ArgumentRegisters.inc), calls
// substrate_resolveForward(r11), restores them and jumps to the
// implementation found, with the stack exactly as it was on entry.
#include <objc/ArgumentRegisters.inc>

    .text
    .globl substrate_forwardStub
    .hidden substrate_forwardStub
    .type substrate_forwardStub, @function
    .p2align 4
substrate_forwardStub:
    .cfi_startproc
    endbr64
    SAVE_ARGUMENT_REGISTERS

    movq %r11, %rdi
    call substrate_resolveForward
    movq %rax, %r11

    RESTORE_ARGUMENT_REGISTERS
    jmpq *%r11
    .cfi_endproc
    .size substrate_forwardStub, .-substrate_forwardStub

    .section .note.GNU-stack,"",@progbits
