# Header-only libraries of the build machine (Debian's nlohmann-json3-dev and
# libcli11-dev) for a cross build: their own CMake files add /usr/include,
# whose C headers are not the target's. These give the one folder of each
# instead, reached through a folder of links in the build tree.
#   jw_header_only(TARGET SUBDIR) -> an INTERFACE target whose include folder has SUBDIR
function(jw_header_only target subdir)
  if(TARGET ${target})
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/cross-headers)
  if(NOT EXISTS /usr/include/${subdir})
    message(FATAL_ERROR "/usr/include/${subdir} is missing (scripts/setup.sh installs it)")
  endif()
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${subdir})
    file(CREATE_LINK /usr/include/${subdir} ${dir}/${subdir} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
