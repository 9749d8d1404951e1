# Writes a text file into a C++ header as one string: cmake -DIN=file -DOUT=header -DNAME=kName -P embed.cmake.
# The text goes in a raw string literal, so that it stays byte for byte as written.
file(READ "${IN}" text)
string(FIND "${text}" ")jwembed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the literal's closing delimiter")
endif()
file(WRITE "${OUT}.new" "// Made from ${IN} at build time (cmake/embed.cmake): do not edit.\n"
  "inline constexpr char ${NAME}[] = R\"jwembed(${text})jwembed\";\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
