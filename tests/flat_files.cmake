# No engine folder holds more than ten source files at its top: the rest
# lies in its rooms. A folder not yet in rooms stands in the list of
# exceptions; one that meets the rule fails until it is taken off, so the
# list only shrinks.
# Usage: cmake -DROOT=<source tree> -P flat_files.cmake
set(folders asm builtins codegen crypto driver exec frontend image link memory net parse persist platform store text
            ui)
set(limit 10)
set(exceptions
)
set(faults "")
foreach(folder ${folders})
  file(GLOB flat ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.S)
  list(LENGTH flat count)
  list(FIND exceptions ${folder} excepted)
  if(count GREATER limit AND excepted EQUAL -1)
    list(APPEND faults "${folder}/ holds ${count} source files at its top (at most ${limit}): move them into rooms")
  elseif(NOT count GREATER limit AND NOT excepted EQUAL -1)
    list(APPEND faults "${folder}/ holds ${count} source files at its top: remove it from the list of exceptions")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "folders break the flat-files rule:\n  ${listed}")
endif()
