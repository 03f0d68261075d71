// The built-in HRIR block (data/hrir_sets.bin, 906 576 bytes), linked in as
// read-only data under the C name pavisto_hrir_records. The block is already
// in the record layout, so nothing is parsed, converted or copied at run time.
// The assembler finds hrir_sets.bin through the search path that
// data/CMakeLists.txt gives it: this folder, or the build tree's copy of the
// block named by PAVISTO_HRIR_SETS.

#define PAVISTO_JOIN2(a, b) a##b
#define PAVISTO_JOIN(a, b) PAVISTO_JOIN2(a, b)
// C names carry a leading underscore on some targets (32-bit Windows).
#define PAVISTO_SYMBOL PAVISTO_JOIN(__USER_LABEL_PREFIX__, pavisto_hrir_records)

#if defined(_WIN32)
  .section .rdata,"dr"
  .globl PAVISTO_SYMBOL
  .balign 4
PAVISTO_SYMBOL:
  .incbin "hrir_sets.bin"
#else
  .section .rodata
  .globl PAVISTO_SYMBOL
  .hidden PAVISTO_SYMBOL
  .type PAVISTO_SYMBOL, %object
  .balign 4
PAVISTO_SYMBOL:
  .incbin "hrir_sets.bin"
  .size PAVISTO_SYMBOL, . - PAVISTO_SYMBOL
  // No executable stack.
  .section .note.GNU-stack,"",%progbits
#endif
