# The shared rooms of the code generator write no machine code of their
# own: every byte and instruction word comes from a back end (codegen/x64/,
# codegen/arm64/) through the target table (codegen/target.h), and no shared
# file picks the target by hand. Every line of the listed rooms and files
# is read, its // comment cut off, and the line fails, named by file and
# line, when it holds
#   - a byte list: a brace list that opens with a hex byte ({0x48, ...}),
#     or a call of PutRaw, PutBytes or a sequence's Bytes;
#   - an instruction word or a field mask of one: a hex literal of 5 to 8
#     digits, except on the definition of a named 64-bit constant
#     (constexpr uint64_t kName = 0x...;), which is data: an area's base, a
#     flag, a bound (an instruction word is 32 bits: a named uint32_t word
#     is still a word);
#   - a back end's routine by name: gen_x64 or gen_arm64;
#   - a pick of the target: CodeIsArm64( or TargetIsArm64(, the assembler's
#     arm64Code word, the compilation's TargetArm64 word, an arm64 flag or
#     member (.arm64, arm64()), Arm(c), or the calling convention
#     TargetConv::Arm64.
# codegen/target.h and codegen/target.cpp are the table and the one place
# that reads the target words; they are not listed. Nor are compiler/compiler.h,
# which holds the compilation's target word, and wiring/construction.cpp, the
# one place that hands that word to the assembler object it creates. A room
# joins the list once it is behind the table.
#
# Each back end's own header (codegen/x64/x64.h, codegen/arm64/arm64.h)
# declares its routines, and only the files of its folder include it, so no
# other file of the engine can name a back-end routine. Every source file
# of the tree outside tests/ and the build folders is read, and an include
# of a back end's header outside its folder fails, named by file and line
# (a back end's unit tests under tests/ include it to check its code).
# Usage: cmake -DROOT=<source tree> [-DEXTRA_ROOMS=<room;...>] [-DHEADERS_ONLY=ON] -P codegen_shared_bytes.cmake
# (EXTRA_ROOMS: rooms read as well, to see what keeps them off the list;
# HEADERS_ONLY: the back ends' headers alone, for the checks' own test on a
# small tree).

# The includes of a back end's own header outside its folder.
set(private "")
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top MATCHES "^(build.*|tests|[.].*)$")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h ${ROOT}/${top}/*.inc)
  foreach(shown ${found})
    foreach(back_end x64 arm64)
      set(include "^[ \t]*#[ \t]*include[ \t]*\"(.*/)?${back_end}/${back_end}[.]h\"")
      if(shown MATCHES "^codegen/${back_end}/")
        continue()
      endif()
      file(STRINGS ${ROOT}/${shown} hits REGEX "${include}")
      if(NOT hits)
        continue()
      endif()
      # Read again line by line, for the line numbers.
      file(STRINGS ${ROOT}/${shown} lines)
      set(number 0)
      foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "${include}")
          string(STRIP "${line}" text)
          list(APPEND private "${shown}:${number}: ${text} outside codegen/${back_end}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(private)
  string(REPLACE ";" "\n  " listed "${private}")
  message(FATAL_ERROR "a back end's own header is included outside its folder:\n  ${listed}")
endif()
if(HEADERS_ONLY)
  return()
endif()

set(rooms calls classes code_buffer detail expressions functions image inline_asm lowering module operands operators
          statements)
if(EXTRA_ROOMS)
  list(APPEND rooms ${EXTRA_ROOMS})
endif()
set(files
    codegen/codegen.h codegen/compile_context.h codegen/compiler/compiler.cpp codegen/compiler/compiler_report.cpp
    codegen/compiler/record_words.cpp codegen/compiler/settings.cpp codegen/compiler/settings.h
    codegen/wiring/contexts.cpp codegen/wiring/compiler_parse.cpp codegen/records.h codegen/shared_layout.h)

set(sources "")
foreach(room ${rooms})
  file(GLOB_RECURSE found ${ROOT}/codegen/${room}/*.cpp ${ROOT}/codegen/${room}/*.h)
  list(APPEND sources ${found})
endforeach()
foreach(f ${files})
  list(APPEND sources ${ROOT}/${f})
endforeach()
list(SORT sources)

set(byte_list "\\{[ \t]*0[xX][0-9A-Fa-f][0-9A-Fa-f]?[ \t]*[,}]|(PutRaw|PutBytes|\\.Bytes)[ \t]*\\(")
set(word "0[xX][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]([0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?)([^0-9A-Fa-f]|$)")
set(named_constant "^[ \t]*(inline[ \t]+)?constexpr[ \t]+(u?int64_t|std::u?int64_t)[ \t]+k[A-Za-z0-9_]*[ \t]*=[ \t]*0[xX][0-9A-Fa-f]+[uUlL]*[ \t]*<s>[ \t]*$")
set(back_end "(^|[^A-Za-z0-9_])gen_(x64|arm64)([^A-Za-z0-9_]|$)")
set(pick "CodeIsArm64[ \t]*\\(|TargetIsArm64[ \t]*\\(|arm64Code|TargetArm64|\\.arm64([^A-Za-z0-9_]|$)|(^|[^A-Za-z0-9_])arm64[ \t]*\\(\\)|(^|[^A-Za-z0-9_])Arm[ \t]*\\([ \t]*c[ \t]*\\)|TargetConv::Arm64")

set(found "")
foreach(source ${sources})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "listed but missing: ${source}")
  endif()
  file(RELATIVE_PATH shown ${ROOT} ${source})
  # The lines as a list: the characters that a list reads as its own are
  # kept as marks first.
  file(READ ${source} content)
  string(REPLACE "\\" "<b>" content "${content}")
  string(REPLACE ";" "<s>" content "${content}")
  string(REPLACE "[" "<o>" content "${content}")
  string(REPLACE "]" "<c>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    set(why "")
    if(code MATCHES "${byte_list}")
      set(why "a byte list")
    elseif(code MATCHES "${back_end}")
      set(why "a back end's routine by name")
    elseif(code MATCHES "${pick}")
      set(why "a pick of the target")
    elseif(code MATCHES "${word}")
      if(NOT code MATCHES "${named_constant}")
        set(why "an instruction word")
      endif()
    endif()
    if(why)
      string(STRIP "${line}" text)
      list(APPEND found "${shown}:${number}: ${why}: ${text}")
    endif()
  endforeach()
endforeach()
if(found)
  string(REPLACE ";" "\n  " listed "${found}")
  string(REPLACE "<s>" ";" listed "${listed}")
  string(REPLACE "<o>" "[" listed "${listed}")
  string(REPLACE "<c>" "]" listed "${listed}")
  string(REPLACE "<b>" "\\" listed "${listed}")
  message(FATAL_ERROR "shared codegen files write machine code or pick the target themselves:\n  ${listed}")
endif()
