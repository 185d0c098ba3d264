# Turns a file into a C++ source holding its bytes (run with cmake -P):
#   -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name>
# The source defines `extern const unsigned char SYMBOL[]` and
# `extern const std::size_t SYMBOL_size`, in namespace nv::embedded.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 32 bytes keep the source readable by tools.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace nv::embedded {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n"
  "}  // namespace nv::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
