# Writes a binary file as a C array definition, for targets whose assembler
# has no .incbin (WebAssembly):
#   cmake -DINPUT=file.bin -DOUTPUT=file.c -DSYMBOL=name -P embed_block.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}"
  "/* Generated from ${INPUT}; do not edit. */\n"
  "__attribute__((aligned(4), visibility(\"hidden\")))\n"
  "const unsigned char ${SYMBOL}[${bytes}] = {\n${body}\n};\n")
