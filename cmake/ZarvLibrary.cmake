include(${CMAKE_CURRENT_LIST_DIR}/ZarvUnity.cmake)

# zarv_library(<name> [SUBDIRS <folder>...]): a static library made of every
# .cpp file of the calling folder and of the subfolders SUBDIRS names (a
# subfolder of a subsystem's folder, such as its tags/, is still that
# subsystem's library), compiled in batches of ZARV_LIBRARY_UNITY_BATCH files
# (see the top-level CMakeLists.txt); each folder is batched on its own.
# Files ending in _main.cpp are program entries and stay out. Every library
# sees the project root and the generated headers, so includes read
# "common/vxstring.h", "server/core/base/script_value.h", ...
#
# The subsystems call one another in both directions (the core calls the
# runtime to run a page, the runtime uses the core's request object), so the
# libraries are linked as one group that the linker rescans: see
# zarv_link_server().
function(zarv_library name)
  cmake_parse_arguments(ARG "STANDALONE" "" "LIBS;SUBDIRS" ${ARGN})
  set(objects "")
  foreach(folder "" ${ARG_SUBDIRS})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    set(batch_name ${name})
    if(folder)
      set(dir ${dir}/${folder})
      string(MAKE_C_IDENTIFIER "${name}_${folder}" batch_name)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
    if(srcs)
      zarv_unity_sources(folder_objects ${batch_name} ${ZARV_LIBRARY_UNITY_BATCH} ${srcs})
      list(APPEND objects ${folder_objects})
    endif()
  endforeach()
  if(NOT objects)
    message(STATUS "${name}: no sources yet")
    return()
  endif()
  add_library(${name} STATIC ${objects})
  # gcc warns of a class with linkage whose member's type lives in an
  # anonymous namespace unless it is in the main file, and a batched file is
  # an included one; each file is in one batch only, so the warning, meant
  # for headers, has nothing to guard (as for the test batches).
  if(ZARV_LIBRARY_UNITY_BATCH GREATER 1 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_LIBS})
  # STANDALONE libraries (the front ends, the drivers) stay out of the server's
  # group: they link only what they name, so no server code reaches them.
  if(NOT ARG_STANDALONE)
    set_property(GLOBAL APPEND PROPERTY ZARV_SERVER_LIBS ${name})
  endif()
endfunction()

# Defines the interface target zarv_server_all: every library made so far,
# linked as one rescanned group.
function(zarv_define_server_group)
  get_property(libs GLOBAL PROPERTY ZARV_SERVER_LIBS)
  add_library(zarv_server_all INTERFACE)
  if(NOT libs)
    return()
  endif()
  string(REPLACE ";" "," joined "${libs}")
  target_link_libraries(zarv_server_all INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  target_include_directories(zarv_server_all INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
endfunction()

# zarv_link_server(<target>): link a program or test with every server library.
function(zarv_link_server target)
  target_link_libraries(${target} PRIVATE zarv_server_all)
endfunction()
