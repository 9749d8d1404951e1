# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)
# GCC 12 at -O3 reports copies inside libstdc++'s inlined string and vector code
# that no path takes (GCC bugs 105329, 105651 and 107852: -Wrestrict,
# -Wstringop-overflow, -Wstringop-overread, -Warray-bounds). They are off for
# that case alone; every other build type and compiler keeps them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(w restrict stringop-overflow stringop-overread array-bounds)
    add_compile_options("$<$<CONFIG:Release>:-Wno-${w}>")
  endforeach()
endif()
if(JW_WERROR)
  add_compile_options(-Werror)
endif()
if(JW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
