# jwconvert.exe's worker processes: a document that never ends is stopped at
# --timeout and one that crashes its worker is reported, while the others of
# the batch convert; the exit status says some failed.
#   cmake "-DWIN=emulator|jwconvert.exe" -DMODULE=crash-module.dll -DWORK= -P workers.cmake
string(REPLACE "|" ";" WIN "${WIN}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in)
file(WRITE ${WORK}/in/crash.jw "CRASH and more")
file(WRITE ${WORK}/in/hangs.jw "HANGS for ever")
file(WRITE ${WORK}/in/other.jw "neither")
execute_process(COMMAND ${WIN} --module ${MODULE} --timeout 4 -j 2 -o out/ in/crash.jw in/hangs.jw in/other.jw
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(want "in/hangs.jw: stopped after 4 s \\(--timeout\\)" "in/crash.jw: the conversion crashed \\(exception 0xC0000005\\)"
             "in/other.jw: not a readable")
  if(NOT err MATCHES "${want}")
    message(SEND_ERROR "no \"${want}\" in:\n${err}")
  endif()
endforeach()
if(NOT rc EQUAL 1)
  message(SEND_ERROR "exit status ${rc}, expected 1")
endif()
file(GLOB left ${WORK}/out/*)
if(left)
  message(SEND_ERROR "outputs of failed documents were left: ${left}")
endif()
