# Installs the build into a fresh prefix, then builds and runs a consumer of
# it: through find_package(jwfilter), and through pkg-config as C and as C++;
# and builds the example host from the installed documentation and reads the
# sample and a file that is no document with it.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DLIBDIR= -DINCLUDEDIR= -DDOCDIR=
#         -DGENERATOR= -DC_COMPILER= -DCXX_COMPILER= -DPKG_CONFIG= -DSAMPLE= [-DEXTRA_FLAGS=] -P install.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f
    ${INCLUDEDIR}/jwfilter.h
    ${LIBDIR}/libjwfilter.so
    ${LIBDIR}/pkgconfig/jwfilter.pc
    ${LIBDIR}/cmake/jwfilter/jwfilterConfig.cmake
    ${LIBDIR}/cmake/jwfilter/jwfilterConfigVersion.cmake
    ${LIBDIR}/cmake/jwfilter/jwfilterTargets.cmake
    ${DOCDIR}/examples/jwtext.c
    ${DOCDIR}/examples/CMakeLists.txt)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# find_package, with nothing but the new prefix to search.
set(flags)
if(EXTRA_FLAGS)
  set(flags -DCMAKE_C_FLAGS=${EXTRA_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS})
endif()
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF ${flags})
file(STRINGS ${WORK_DIR}/consumer/CMakeCache.txt found REGEX "^jwfilter_DIR:")
if(NOT found STREQUAL "jwfilter_DIR:PATH=${prefix}/${LIBDIR}/cmake/jwfilter")
  message(FATAL_ERROR "the consumer found another jwfilter: ${found}")
endif()
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("running the consumer" ${WORK_DIR}/consumer/consumer)

# pkg-config, looking only at the new prefix.
set(pcenv PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" ${CMAKE_COMMAND} -E env ${pcenv} ${PKG_CONFIG} --cflags --libs jwfilter)
string(STRIP "${run_output}" pcflags)
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
set(includes ${pcflags})
list(FILTER includes INCLUDE REGEX "^-I")
list(TRANSFORM includes REPLACE "^-I" "")
if(NOT includes OR NOT EXISTS "${includes}/jwfilter.h")
  message(FATAL_ERROR "pkg-config --cflags names no folder with jwfilter.h: ${pcflags}")
endif()
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run("compiling with pkg-config's flags" ${C_COMPILER} -std=c99 ${extra} ${CONSUMER_DIR}/consumer.c
  -o ${WORK_DIR}/pc-consumer ${pcflags})
run("running the pkg-config consumer"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/pc-consumer)
# The same program as C++: the header's declarations link with C linkage.
run("compiling as C++ with pkg-config's flags" ${CXX_COMPILER} -x c++ ${extra} ${CONSUMER_DIR}/consumer.c -x none
  -o ${WORK_DIR}/pc-consumer-cxx ${pcflags})
run("running the C++ pkg-config consumer"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/pc-consumer-cxx)

# The example host, built from its installed copy against the package's
# jwfilter::headers; it loads the module the package names.
run("configuring the example" ${CMAKE_COMMAND} -S ${prefix}/${DOCDIR}/examples -B ${WORK_DIR}/example
  -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF ${flags})
run("building the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)
execute_process(COMMAND ${WORK_DIR}/example/jwtext ${SAMPLE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
# It stops at every paragraph: the last one comes only if the loop goes on.
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT text MATCHES "^Harbour Lane Archives\n.*\nJ. Okafor\n$")
  message(FATAL_ERROR "jwtext on the sample: exit ${rc}\n${err}\n${text}")
endif()
# No document: exit 1, nothing printed, the reason on standard error.
execute_process(COMMAND ${WORK_DIR}/example/jwtext ${prefix}/${INCLUDEDIR}/jwfilter.h
  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT text STREQUAL "" OR NOT err MATCHES "jwfilter.h: not a JustWrite or Q&A Write document")
  message(FATAL_ERROR "jwtext on a file that is no document: exit ${rc}\n${err}\n${text}")
endif()
message(STATUS "installed, found and linked from ${prefix}")
