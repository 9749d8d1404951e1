# Makes the release zip from BUILD with scripts/release-windows.sh, unpacks it
# into WORK and converts the sample with the unpacked jwconvert.exe under Wine.
# Then builds from the unpacked folder alone what a developer builds: the
# example host, which loads bin/jwfilter.dll, and a program linked with the
# import library lib/jwfilter.lib (CONSUMER), and runs both.
#   cmake "-DWINE=emulator" -DSOURCE_DIR= -DBUILD= -DLINUX_BUILD= -DVERSION= -DWORK=
#         -DC_COMPILER= -DCONSUMER= -P release.cmake
string(REPLACE "|" ";" WINE "${WINE}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${SOURCE_DIR}/scripts/release-windows.sh ${BUILD}
  RESULT_VARIABLE rc OUTPUT_VARIABLE zip ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "release-windows.sh failed: ${err}")
endif()
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK})
set(root ${WORK}/jwfilter-${VERSION}-win64)
foreach(f bin/jwfilter.dll bin/jwconvert.exe bin/jwmake.exe lib/jwfilter.lib lib/jwfilter.def include/jwfilter.h
          lib/cmake/jwfilter/jwfilterConfig.cmake lib/cmake/jwfilter/jwfilterTargets.cmake lib/pkgconfig/jwfilter.pc
          examples/jwtext.c examples/CMakeLists.txt README.md README-Windows.txt docs/formats.md docs/host.md sample.jw)
  if(NOT EXISTS ${root}/${f})
    message(SEND_ERROR "the zip has no ${f}")
  endif()
endforeach()
execute_process(COMMAND ${WINE} ${root}/bin/jwconvert.exe -t docx -o ${WORK}/sample.docx ${root}/sample.jw
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the unpacked jwconvert.exe failed (${rc}): ${err}")
endif()
if(LINUX_BUILD)
  execute_process(COMMAND ${LINUX_BUILD}/host/jwconvert -t docx -o ${WORK}/linux.docx ${root}/sample.jw
    RESULT_VARIABLE rc)
  file(SHA256 ${WORK}/sample.docx a)
  file(SHA256 ${WORK}/linux.docx b)
  if(NOT rc EQUAL 0 OR NOT a STREQUAL b)
    message(SEND_ERROR "the unpacked jwconvert.exe's DOCX differs from the Linux build's")
  endif()
endif()

# A developer's two ways, from the unpacked folder alone.
function(build_and_run what)
  cmake_parse_arguments(arg "" "EXE;EXPECT" "COMPILE;RUN" ${ARGN})
  execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${arg_COMPILE} -o ${arg_EXE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${what} from the zip failed (${rc}):\n${C_COMPILER} ${arg_COMPILE}\n${out}")
  endif()
  execute_process(COMMAND ${WINE} ${arg_EXE} ${arg_RUN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${arg_EXPECT}")
    message(FATAL_ERROR "${what} built from the zip failed (${rc}):\n${err}\n${out}")
  endif()
endfunction()
build_and_run("the example host" EXE ${WORK}/jwtext.exe
  COMPILE -I${root}/include ${root}/examples/jwtext.c
  RUN ${root}/sample.jw ${root}/bin/jwfilter.dll EXPECT "^Harbour Lane Archives\r?\n.*J. Okafor\r?\n$")
# Linked with the import library; Windows finds the DLL beside the program.
build_and_run("a program linked with lib/jwfilter.lib" EXE ${root}/bin/consumer.exe
  COMPILE -I${root}/include ${CONSUMER} -L${root}/lib -ljwfilter EXPECT "3 file types")
