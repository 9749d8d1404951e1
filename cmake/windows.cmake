# What a Windows build changes: every program and the DLL in one folder (so
# that a program finds jwfilter.dll beside it, as it will in the release), and,
# when cross-built, Wine as the emulator that CTest runs the programs under.
# Wine's prefix lives in the build folder and starts once (scripts/wine.sh).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# zlib linked in (Debian's libz-mingw-w64-dev has both), so that no program needs zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
# Windows' own headers: the Unicode forms of the API, no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(JW_WINE NAMES wine wine64)
  if(JW_WINE)
    set(JW_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine.sh ${JW_WINEPREFIX})
  endif()
endif()
