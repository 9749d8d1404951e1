# Toolchain for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Programs and the DLL link the C and C++ runtimes statically, so that they need
# nothing beside them but Windows' own DLLs. Libraries built for mingw are looked
# for under the mingw sysroot and under JW_WIN_DEPS (scripts/windows-deps.sh);
# the header-only libraries (nlohmann_json, CLI11) are the build machine's (cross/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(JW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${JW_MINGW_TRIPLE}-windres)

set(JW_WIN_DEPS "" CACHE PATH "Prefix of the libraries built for mingw (libzip, libxml2, iconv)")
set(CMAKE_FIND_ROOT_PATH /usr/${JW_MINGW_TRIPLE} ${JW_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(pkg nlohmann_json CLI11)
  set(${pkg}_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")
endforeach()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
