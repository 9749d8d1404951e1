# Runs jwconvert.exe (WIN, under Wine) and the Linux build's jwconvert on the
# same inputs and fails on the first difference in output, messages or exit code.
#   cmake "-DWIN=emulator|jwconvert.exe" -DLINUX_BUILD= -DSOURCE_DIR= -DWORK= -P compare.cmake
string(REPLACE "|" ";" WIN "${WIN}")
set(LIN ${LINUX_BUILD}/host/jwconvert)
set(sample ${SOURCE_DIR}/samples/sample.jw)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)

# run(side name args...): rc, stdout and stderr of one side in ${name}_rc, _out, _err.
function(run side name)
  if(side STREQUAL "win")
    set(cmd ${WIN})
  else()
    set(cmd ${LIN})
  endif()
  execute_process(COMMAND ${cmd} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${name}_rc "${rc}" PARENT_SCOPE)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
endfunction()

# same(what args...): both sides give the same exit code, standard output and messages.
function(same what)
  run(win w ${ARGN})
  run(lin l ${ARGN})
  # --info names the module it used: each build's own.
  foreach(side w l)
    string(REGEX REPLACE "Filter module: [^\n]*" "Filter module: (this build's)" ${side}_out "${${side}_out}")
  endforeach()
  foreach(part rc out err)
    if(NOT "${w_${part}}" STREQUAL "${l_${part}}")
      message(SEND_ERROR "${what}: the ${part} differs\n  Windows: ${w_${part}}\n  Linux:   ${l_${part}}")
    endif()
  endforeach()
endfunction()

# Every format but pdf, into files, compared byte for byte; docx also in this process.
foreach(case text markdown pandoc-markdown html rtf docx odt pandoc json trace "docx;--timeout;0")
  list(GET case 0 format)
  string(REPLACE ";" "_" tag "${case}")
  run(win w -t ${case} -o win-${tag}.out ${sample})
  run(lin l -t ${case} -o lin-${tag}.out ${sample})
  if(NOT w_rc STREQUAL l_rc OR NOT w_err STREQUAL l_err OR NOT EXISTS ${WORK}/win-${tag}.out)
    message(SEND_ERROR "-t ${case}: Windows: ${w_rc} ${w_err}; Linux: ${l_rc} ${l_err}")
    continue()
  endif()
  file(SHA256 ${WORK}/win-${tag}.out a)
  file(SHA256 ${WORK}/lin-${tag}.out b)
  if(NOT a STREQUAL b)
    message(SEND_ERROR "-t ${case}: the outputs differ (win-${tag}.out, lin-${tag}.out in ${WORK})")
  endif()
endforeach()
# To standard output, with the code page named, and --info.
same("text on standard output" -e CP437 ${sample})
same("--info" --info ${sample})

# Standard input, which a worker reads through a pipe of its own.
foreach(side win lin)
  if(side STREQUAL "win")
    set(cmd ${WIN})
  else()
    set(cmd ${LIN})
  endif()
  execute_process(COMMAND ${cmd} -t rtf - INPUT_FILE ${sample} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE ${side}_rc OUTPUT_VARIABLE ${side}_out ERROR_VARIABLE ${side}_err)
endforeach()
if(NOT win_rc STREQUAL lin_rc OR NOT win_out STREQUAL lin_out OR NOT win_err STREQUAL lin_err OR NOT win_out)
  message(SEND_ERROR "standard input: Windows ${win_rc} ${win_err}; Linux ${lin_rc} ${lin_err}")
endif()

# The damaged kinds, from the sample's description.
foreach(kind truncate link-elsewhere link-cycle missing-block index-missing-block wrong-magic "token-count-too-large,at=1")
  execute_process(COMMAND ${LINUX_BUILD}/writer/jwmake ${SOURCE_DIR}/samples/sample.json --damage ${kind}
    -o ${WORK}/damaged.jw --force RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "jwmake --damage ${kind} failed")
  endif()
  same("damage ${kind}" -t html damaged.jw)
  same("damage ${kind}, --info" --info damaged.jw)
endforeach()

# Usage errors and refusals.
file(WRITE ${WORK}/exists.txt "kept\n")
same("unknown format" -t klingon ${sample})
same("unknown code page" -e KLINGON ${sample})
same("missing input" missing.jw)
same("existing output" -o exists.txt ${sample})
same("several inputs without a folder" ${sample} ${sample})
file(READ ${WORK}/exists.txt kept)
if(NOT kept STREQUAL "kept\n")
  message(SEND_ERROR "an existing output was replaced without --force")
endif()

# Names in any language, in and out.
set(name "Müller-文書-Ωμέγα")
file(COPY_FILE ${sample} ${WORK}/${name}.jw)
file(COPY_FILE ${sample} ${WORK}/plain.jw)
run(win w -t html -o out/ ${name}.jw plain.jw)
if(NOT w_rc EQUAL 0 OR NOT EXISTS ${WORK}/out/${name}.html OR NOT EXISTS ${WORK}/out/plain.html)
  message(SEND_ERROR "a name in other scripts: rc ${w_rc}, ${w_err}")
endif()

# A folder walked: its documents found, the rest left, the tree kept, on both sides alike.
file(MAKE_DIRECTORY ${WORK}/tree/sub)
file(COPY_FILE ${sample} ${WORK}/tree/sub/${name}.jw)
file(COPY_FILE ${sample} ${WORK}/tree/letter.jw)
file(WRITE ${WORK}/tree/notes.txt "not a document\n")
run(win w -t text -o wout/ tree)
run(lin l -t text -o lout/ tree)
file(GLOB_RECURSE wfiles RELATIVE ${WORK}/wout ${WORK}/wout/*)
file(GLOB_RECURSE lfiles RELATIVE ${WORK}/lout ${WORK}/lout/*)
if(NOT w_rc STREQUAL l_rc OR NOT wfiles STREQUAL lfiles OR NOT wfiles)
  message(SEND_ERROR "a folder: Windows ${w_rc} ${wfiles} ${w_err}; Linux ${l_rc} ${lfiles} ${l_err}")
endif()

# PDF, which runs LibreOffice, is refused as unavailable, naming the way round it.
foreach(format pdf pdfa)
  run(win w -t ${format} -o never.pdf ${sample})
  if(NOT w_rc EQUAL 1 OR NOT w_err MATCHES "-t ${format} is not available on Windows: convert to odt" OR EXISTS ${WORK}/never.pdf)
    message(SEND_ERROR "-t ${format}: ${w_rc} ${w_err}")
  endif()
endforeach()
