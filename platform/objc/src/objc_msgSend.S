// objc_msgSend and objc_msgSend_stret: the message send every caller casts
// to the implementation's own signature.
//
// Each one finds what the receiver's class answers the selector with
// (objc_msgSend_lookup, runtime.cpp) and jumps to it with every argument
// register and the stack as the caller left them, so the implementation
// sees the call as if made to it directly and returns straight to the
// caller. A message nobody answers ends the process with the runtime's
// one-line error.
//
// objc_msgSend(self, op, ...): self in rdi, op in rsi. A nil receiver
// returns zero in rax, rdx, xmm0 and xmm1, which is a zero value of every
// result returned in registers (integers, pointers, doubles, and structs of
// up to 16 bytes).
//
// objc_msgSend_stret(result, self, op, ...): for results returned in
// memory, the caller's result buffer comes first (rdi), so self is in rsi
// and op in rdx. A nil receiver leaves the buffer as it is and returns its
// address, as every function returning in memory does.
#include <objc/ArgumentRegisters.inc>

    .text

    .globl objc_msgSend
    .type objc_msgSend, @function
    .p2align 4
objc_msgSend:
    .cfi_startproc
    endbr64
    testq %rdi, %rdi
    jz .Lnil
    SAVE_ARGUMENT_REGISTERS
    // The receiver and selector are already where the lookup wants them.
    call objc_msgSend_lookup
    movq %rax, %r11
    RESTORE_ARGUMENT_REGISTERS
    jmpq *%r11
.Lnil:
    xorl %eax, %eax
    xorl %edx, %edx
    pxor %xmm0, %xmm0
    pxor %xmm1, %xmm1
    ret
    .cfi_endproc
    .size objc_msgSend, .-objc_msgSend

    .globl objc_msgSend_stret
    .type objc_msgSend_stret, @function
    .p2align 4
objc_msgSend_stret:
    .cfi_startproc
    endbr64
    testq %rsi, %rsi
    jz .Lnil_stret
    SAVE_ARGUMENT_REGISTERS
    movq %rsi, %rdi
    movq %rdx, %rsi
    call objc_msgSend_lookup
    movq %rax, %r11
    RESTORE_ARGUMENT_REGISTERS
    jmpq *%r11
.Lnil_stret:
    movq %rdi, %rax
    ret
    .cfi_endproc
    .size objc_msgSend_stret, .-objc_msgSend_stret

    .section .note.GNU-stack,"",@progbits
