// The shared body of every superclass forwarder (SuperForwarder.cpp).
//
// Entered by a jump from a forwarder, with r11 pointing at the forwarder's
// target and every argument register as the original caller set it. It
// saves the integer argument registers, rax (the vector-register count of a
// variadic call) and xmm0-xmm7, calls substrate_resolveForward(r11) on a
// 16-byte aligned stack, restores them and jumps to the implementation found.
// The stack is back to exactly what it was on entry before that jump, so
// arguments passed on the stack and the return address reach the
// implementation untouched.
#if !defined(__x86_64__)
#error "the forwarding stub is written for x86-64 only"
#endif

    .text
    .globl substrate_forwardStub
    .hidden substrate_forwardStub
    .type substrate_forwardStub, @function
    .p2align 4
substrate_forwardStub:
    .cfi_startproc
    endbr64
    // On entry rsp is 8 mod 16 (the caller's return address is on top).
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    // Now 0 mod 16: 128 bytes of vector registers, then 56 bytes of integer
    // registers padded to 64.
    subq $192, %rsp
    movq %rdi, 128(%rsp)
    movq %rsi, 136(%rsp)
    movq %rdx, 144(%rsp)
    movq %rcx, 152(%rsp)
    movq %r8, 160(%rsp)
    movq %r9, 168(%rsp)
    movq %rax, 176(%rsp)
    movdqa %xmm0, 0(%rsp)
    movdqa %xmm1, 16(%rsp)
    movdqa %xmm2, 32(%rsp)
    movdqa %xmm3, 48(%rsp)
    movdqa %xmm4, 64(%rsp)
    movdqa %xmm5, 80(%rsp)
    movdqa %xmm6, 96(%rsp)
    movdqa %xmm7, 112(%rsp)

    movq %r11, %rdi
    call substrate_resolveForward
    movq %rax, %r11

    movdqa 112(%rsp), %xmm7
    movdqa 96(%rsp), %xmm6
    movdqa 80(%rsp), %xmm5
    movdqa 64(%rsp), %xmm4
    movdqa 48(%rsp), %xmm3
    movdqa 32(%rsp), %xmm2
    movdqa 16(%rsp), %xmm1
    movdqa 0(%rsp), %xmm0
    movq 176(%rsp), %rax
    movq 168(%rsp), %r9
    movq 160(%rsp), %r8
    movq 152(%rsp), %rcx
    movq 144(%rsp), %rdx
    movq 136(%rsp), %rsi
    movq 128(%rsp), %rdi
    leave
    .cfi_def_cfa %rsp, 8
    jmpq *%r11
    .cfi_endproc
    .size substrate_forwardStub, .-substrate_forwardStub

    .section .note.GNU-stack,"",@progbits
