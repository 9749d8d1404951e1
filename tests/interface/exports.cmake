# Compares the names the built module exports with the names a host may look
# up: nothing missing, nothing more. An ELF module is read with nm -D, a
# Windows DLL with objdump -p (its export table; tests/windows/imports.cmake
# checks the DLLs it needs).
#   cmake -DNM=<nm> -DMODULE=<libjwfilter.so> -P exports.cmake
#   cmake -DOBJDUMP=<objdump> -DMODULE=<jwfilter.dll> -P exports.cmake
set(expected
  VwGetRtns VwJwOverlayId VwGetSectionData VwSetSectionData SUAlloc SODummy
  VwBlockToChar VwCharToBlock VwBlockRead VwBlockSeek VwBlockTell VwBlockClose
  VwCharSeek VwCharTell vxfilbuf VwBlockOpen VwCharBlockOpen VwCharBlockClose
  VwSetSalvage)

if(MODULE MATCHES "\\.dll$")
  set(tool ${OBJDUMP})
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
else()
  set(tool ${NM})
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${tool} failed on ${MODULE}: ${err}")
endif()

set(defined)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(MODULE MATCHES "\\.dll$")
    # "[Ordinal/Name Pointer] Table" rows: "	[   3] VwBlockRead"; imports: "	DLL Name: KERNEL32.dll"
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
      list(APPEND defined ${CMAKE_MATCH_1})
    endif()
  elseif(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    # "<address> <kind> <name>[@version]"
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
if(defined MATCHES ";")
  list(REMOVE_DUPLICATES defined)
  list(LENGTH defined unique)
  if(NOT unique EQUAL n)
    message(FATAL_ERROR "a name is exported twice:\n${listing}")
  endif()
endif()
message(STATUS "${n} names, as expected")
