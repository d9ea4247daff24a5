/*
 * The first call of a function listed with LAZY_FUNCTION (LazyLibraries.inc)
 * comes here; the resolver is in LazyLibraries.cpp.
 */
#if defined(__x86_64__) && defined(__ELF__)

/* The first call of a function, with r11 = its record. Keeps every argument
   register (rax holds the vector-register count of a variadic call), calls
   the resolver with the stack aligned to 16 and jumps to the function, which
   then returns straight to the caller. */
    .text
    .p2align 4
    .globl vemora_lazy_first_call
    .hidden vemora_lazy_first_call
    .type vemora_lazy_first_call, @function
vemora_lazy_first_call:
    push %rbp
    mov %rsp, %rbp
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    push %r10
    sub $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    mov %r11, %rdi
    call vemora_lazy_resolve
    mov %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $128, %rsp
    pop %r10
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    pop %rbp
    jmp *%r11
    .size vemora_lazy_first_call, . - vemora_lazy_first_call

#endif

    .section .note.GNU-stack, "", @progbits
