// PavistoCallAndMeasure, written in assembly so that no compiler decides
// where the arguments go: the measurement sees only what the callee does.
#include "stack_probe.h"

__asm__(R"(
    .text
    .globl _PavistoCallAndMeasure
_PavistoCallAndMeasure:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  movl  %esp, %ebx
    call  *8(%ebp)
    movl  %esp, %ecx
    subl  %ebx, %ecx
    movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    movl  24(%ebp), %edx
    testl %edx, %edx
    jz    3f
    fstps (%edx)
3:  leal  -8(%ebp), %esp
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
