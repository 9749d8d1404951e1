# Compiles header_use.c, which uses all of jwfilter.h, as every C and C++
# standard a host may build with, warnings as errors: the header must not be
# what breaks a host's strict build.
#   cmake -DC_COMPILER= -DCXX_COMPILER= -DINCLUDE= -DSOURCE= -DWORK_DIR= -P header.cmake
set(warnings -Wall -Wextra -pedantic -Werror -Wshadow -Wconversion -Wsign-conversion -Wundef -Wcast-qual)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failed "")
foreach(std c89 c99 c11 c17 c++98 c++11 c++17 c++20)
  if(std MATCHES "^c\\+\\+")
    set(compiler ${CXX_COMPILER})
    set(lang -x c++ -Wold-style-cast)
  else()
    set(compiler ${C_COMPILER})
    set(lang -x c -Wstrict-prototypes -Wmissing-prototypes)
  endif()
  string(REPLACE "+" "x" name "${std}")
  execute_process(COMMAND ${compiler} ${lang} -std=${std} ${warnings} -I${INCLUDE}
      -c ${SOURCE} -o ${WORK_DIR}/header-${name}.o
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND failed "\n-std=${std}:\n${out}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "jwfilter.h does not compile cleanly as:${failed}")
endif()
