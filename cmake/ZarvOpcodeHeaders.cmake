# zarv_opcode_headers(): writes the declarations made from the rows of
# server/compiler/opcodes.h into one header per slot list,
# <build folder>/generated/server/compiler/opcodes/<list>.h (file_get.h for
# the list FileGet): the slot struct FileGetSlot, the constants of the
# opcodes whose rows name the list (OP_FILE_GETLINE, OP_FILE_GETCHAR) and the
# declarations of the descriptors those rows name; groups.h holds the group
# structs and all.h includes every one, for opcodes.h itself.
#
# A parser or executor includes the headers of the lists it reads, never
# opcodes.h, so a new row recompiles the tables made from every row and the
# files that include its own list's header, not every tag family: a header is
# written only when its text changed, and ninja rebuilds by the headers'
# times. opcodes.h is a configure dependency, so an edit of it re-runs cmake
# (a few seconds), which writes the headers again before anything compiles.
#
# The rows are expanded by the C++ compiler's preprocessor with the macros
# opcodes.h defines for this (ZARV_DECLARE_SLOT_STRUCT, ZARV_DECLARE_OPCODE,
# ...; opcodes.h skips its own declarations under ZARV_OPCODE_ROWS_ONLY), so
# the headers declare exactly what the rows say, in the rows' own macros.
function(zarv_opcode_headers)
  set(rows ${CMAKE_SOURCE_DIR}/server/compiler/opcodes.h)
  set(out ${CMAKE_BINARY_DIR}/generated/server/compiler/opcodes)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rows})

  # Each piece comes out as "zarv_<kind> <list> <declarations> zarv_end".
  set(driver ${CMAKE_BINARY_DIR}/opcode_headers/expand_rows.cpp)
  file(CONFIGURE OUTPUT ${driver} CONTENT [[
#define ZARV_OPCODE_ROWS_ONLY 1
#include "server/compiler/opcodes.h"
#define ZARV_EXPAND_LIST(list) zarv_list list ZARV_DECLARE_SLOT_STRUCT(list) zarv_end
ZARV_FOR_EACH_SLOT_LIST(ZARV_EXPAND_LIST)
#define ZARV_ROW_TEXT(identifier, ...) zarv_S(identifier, __VA_ARGS__)
#define ZARV_EXPAND_ROWS(list) zarv_rows list ZARV_SLOTS_##list(ZARV_ROW_TEXT) zarv_end
ZARV_FOR_EACH_SLOT_LIST(ZARV_EXPAND_ROWS)
#define ZARV_EXPAND_GROUP(group) zarv_group groups ZARV_DECLARE_GROUP_STRUCT(group) zarv_end
ZARV_FOR_EACH_GROUP(ZARV_EXPAND_GROUP)
#define ZARV_EXPAND_ROW(number, constant, tags, display, list, ...) \
    zarv_row list ZARV_DECLARE_OPCODE(number, constant, tags, display, list, __VA_ARGS__) zarv_end
ZARV_OPCODE_TABLE(ZARV_EXPAND_ROW)
]])
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c++ -I${CMAKE_SOURCE_DIR} ${driver}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The opcode rows of ${rows} do not expand:\n${errors}")
  endif()

  # CMake lists split at ";", which the declarations are full of.
  string(REPLACE ";" "ZARV_SEMICOLON" text "${text}")
  string(REPLACE "zarv_end" ";" pieces "${text}")
  set(lists "")
  foreach(piece IN LISTS pieces)
    if(NOT piece MATCHES "zarv_(list|rows|group|row)[ \t\n]+([A-Za-z0-9_]+)[ \t\n]*(.*)$")
      continue()
    endif()
    set(kind ${CMAKE_MATCH_1})
    set(list ${CMAKE_MATCH_2})
    string(STRIP "${CMAKE_MATCH_3}" declarations)
    if(kind STREQUAL "rows")
      # The list's rows, for ZARV_DESCRIBED_SLOTS (tags/tag_descriptors.h):
      # the same S(...) entries as ZARV_SLOTS_<list>, under a name of their
      # own so that opcodes.h and this header can meet in one file.
      string(REGEX REPLACE "[ \t\n]+" " " declarations "${declarations}")
      string(REGEX REPLACE "zarv_S *\\(" "S(" declarations "${declarations}")
      string(APPEND rows_${list} "#define ZARV_SLOT_ROWS_${list}(S) ${declarations}\n")
      continue()
    endif()
    string(REPLACE "ZARV_SEMICOLON" ";\n" declarations "${declarations}")
    string(REGEX REPLACE "\n[ \t]+" "\n" declarations "${declarations}")
    if(kind STREQUAL "list")
      list(APPEND lists ${list})
    endif()
    if(declarations MATCHES "TagDescriptor")
      set(descriptors_${list} "struct TagDescriptor;\n")
    endif()
    string(APPEND body_${list} "${declarations}")
  endforeach()

  set(written "")
  set(all "")
  foreach(list groups ${lists})
    string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" file "${list}")
    string(TOLOWER "${file}.h" file)
    if(list STREQUAL "groups")
      set(what "the repeated groups")
    else()
      set(what "slot list ${list}")
    endif()
    string(CONCAT content
      "// Made from server/compiler/opcodes.h (${what}) by cmake/ZarvOpcodeHeaders.cmake:\n"
      "// edit the rows there.\n#pragma once\n\n${descriptors_${list}}${body_${list}}${rows_${list}}")
    _zarv_write_if_changed(${out}/${file} "${content}")
    list(APPEND written ${out}/${file})
    string(APPEND all "#include \"server/compiler/opcodes/${file}\"\n")
  endforeach()
  _zarv_write_if_changed(${out}/all.h
    "// Every header made from server/compiler/opcodes.h, for opcodes.h.\n#pragma once\n\n${all}")
  list(APPEND written ${out}/all.h)

  # A list that went leaves no header behind for a stale include to find.
  file(GLOB present ${out}/*.h)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST written)
      file(REMOVE ${file})
    endif()
  endforeach()
endfunction()

# Writes `content` to `path` only when it differs from what is there, so the
# file keeps its time and nothing that includes it recompiles.
function(_zarv_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
