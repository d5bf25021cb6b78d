// The trampolines of misaligned_call.h, in assembly: no compiler may be
// trusted to misalign a stack on purpose. The asm labels of the declarations
// give both object formats the same undecorated names.
#include "tests/support/misaligned_call.h"

#if defined(__ELF__)
#define KORVAT_FUNCTION_SYMBOL(name) ".hidden " name "\n.type " name ", @function\n"
#define KORVAT_FUNCTION_SIZE(name) ".size " name ", . - " name "\n"
#else
#define KORVAT_FUNCTION_SYMBOL(name) ""
#define KORVAT_FUNCTION_SIZE(name) ""
#endif

__asm__(
    ".text\n"
    ".globl korvat_misaligned_call\n" KORVAT_FUNCTION_SYMBOL("korvat_misaligned_call")
    ".p2align 4\n"
    "korvat_misaligned_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"      // words
    "  movl 16(%ebp), %ecx\n"      // count
    "  movl 20(%ebp), %edx\n"      // offset
    "  andl $12, %edx\n"
    // Room for the words below the saved registers, down to a 16-byte
    // boundary, then up by the offset: the words end at least 4 bytes under
    // the saved registers.
    "  leal 16(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  addl %edx, %esp\n"
    "  movl %esp, %edi\n"
    "  cld\n"
    "  rep movsl\n"
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n" KORVAT_FUNCTION_SIZE("korvat_misaligned_call")

    ".globl korvat_stack_at_call\n" KORVAT_FUNCTION_SYMBOL("korvat_stack_at_call")
    ".p2align 4\n"
    "korvat_stack_at_call:\n"
    "  leal 4(%esp), %eax\n"
    "  ret\n" KORVAT_FUNCTION_SIZE("korvat_stack_at_call"));
