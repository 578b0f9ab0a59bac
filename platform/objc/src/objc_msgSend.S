// objc_msgSend and objc_msgSend_stret: the message send every caller casts
// to the implementation's own signature.
//
// Each one finds what the receiver's class answers the selector with and
// jumps to it with every argument register and the stack as the caller left
// them, so the implementation sees the call as if made to it directly and
// returns straight to the caller. The fast path reads the selector's first
// slot in the class's method cache (runtime.cpp) with the two registers no
// call passes arguments in; anything else goes to objc_msgSend_lookup,
// which looks further, fills the cache and ends the process with the
// runtime's one-line error when nothing answers.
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

// Jumps to the implementation in the first cache slot of `op` in the class
// of `self` when that slot holds `op`; falls through otherwise. Uses r10
// and r11 only. The slot's selector is read before its implementation, and
// the cache fills a slot implementation first, so a match has its own.
.macro CACHED_JUMP self, op
    movq (\self), %r10
    movq 16(%r10), %r10
    movq \op, %r11
    shrq $3, %r11
    andq (%r10), %r11
    shlq $4, %r11
    cmpq \op, 16(%r10,%r11)
    jne 1f
    jmpq *24(%r10,%r11)
1:
.endm

    .text

    .globl objc_msgSend
    .type objc_msgSend, @function
    .p2align 4
objc_msgSend:
    .cfi_startproc
    endbr64
    testq %rdi, %rdi
    jz .Lnil
    CACHED_JUMP %rdi, %rsi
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
    CACHED_JUMP %rsi, %rdx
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
