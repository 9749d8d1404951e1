# Installs the build into PREFIX, runs the installed jwconvert on the sample
# with no module named, and checks that it used the installed module.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(ENV{JWFILTER_MODULE} "")
execute_process(COMMAND ${PREFIX}/bin/jwconvert --info ${SAMPLE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REAL_PATH ${PREFIX} real)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Readable: +yes" OR NOT out MATCHES "Filter module: +${real}/")
  message(FATAL_ERROR "installed jwconvert (${rc}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${PREFIX}/bin/jwconvert ${SAMPLE} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Harbour Lane Archives\n")
  message(FATAL_ERROR "installed jwconvert did not convert the sample (${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
