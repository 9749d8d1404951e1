# Makes the release zip from BUILD with scripts/release-windows.sh, unpacks it
# into WORK and converts the sample with the unpacked jwconvert.exe under Wine.
#   cmake "-DWINE=emulator" -DSOURCE_DIR= -DBUILD= -DLINUX_BUILD= -DVERSION= -DWORK= -P release.cmake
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
          README.md README-Windows.txt docs/formats.md sample.jw)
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
