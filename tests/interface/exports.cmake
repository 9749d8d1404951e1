# Compares the names the built module defines in its dynamic symbol table with
# the names a host may look up: nothing missing, nothing more.
#   cmake -DNM=<nm> -DMODULE=<libjwfilter.so> -P exports.cmake
set(expected
  VwGetRtns VwJwOverlayId VwGetSectionData VwSetSectionData SUAlloc SODummy
  VwBlockToChar VwCharToBlock VwBlockRead VwBlockSeek VwBlockTell VwBlockClose
  VwCharSeek VwCharTell vxfilbuf VwBlockOpen VwCharBlockOpen VwCharBlockClose
  VwSetSalvage)

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${err}")
endif()

set(defined)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <kind> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()

list(SORT expected)
list(SORT defined)
set(missing ${expected})
list(REMOVE_ITEM missing ${defined})
set(extra ${defined})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "exported names differ\n  missing: ${missing}\n  extra: ${extra}\n${listing}")
endif()
list(LENGTH defined n)
message(STATUS "${n} names, as expected")
