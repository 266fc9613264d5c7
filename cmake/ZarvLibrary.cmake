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
# The server's libraries link in layer order, highest first, so that a call
# from a lower library up to a higher one does not link: see
# zarv_define_server_link().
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

# zarv_define_server_link(ORDER <lib>... [CYCLE <lib>...]...): defines the
# interface target zarv_server_all, every server library made so far in the
# order ORDER gives (highest layer first; each library may call only those
# after it). The libraries of a CYCLE still call one another both ways: they
# are linked as one group that the linker rescans, in the place of the
# highest of them, and nothing else is; each CYCLE is a group of its own,
# and a call from one group up to another linked before it fails as any
# other call up does. A library made but missing from ORDER stops the
# configuration.
#
# GNU ld fails by itself on a call to a library linked before the caller.
# lld resolves archives in any order, so it is asked to refuse such a call
# (--warn-backrefs, its warnings made errors). Neither sees a call into a
# member that an earlier reference already loaded, nor one inside a
# group: scripts/check-link-layers.sh (the test link_layering) checks every
# library's calls against the layers.
function(zarv_define_server_link)
  # ORDER, then any number of CYCLE lists, each kept as one comma-joined item.
  set(order "")
  set(cycles "")
  set(current "")
  set(section "")
  foreach(arg ${ARGN} CYCLE)
    if(arg STREQUAL "ORDER" OR arg STREQUAL "CYCLE")
      if(section STREQUAL "CYCLE" AND current)
        string(REPLACE ";" "," joined "${current}")
        list(APPEND cycles "${joined}")
      endif()
      set(current "")
      set(section ${arg})
    elseif(section STREQUAL "ORDER")
      list(APPEND order ${arg})
    else()
      list(APPEND current ${arg})
    endif()
  endforeach()
  get_property(libs GLOBAL PROPERTY ZARV_SERVER_LIBS)
  add_library(zarv_server_all INTERFACE)
  foreach(lib ${libs})
    if(NOT lib IN_LIST order)
      message(FATAL_ERROR "${lib} has no place in the server's link order (CMakeLists.txt)")
    endif()
  endforeach()
  # Each cycle's members that were made, as the group that stands in the
  # place of the highest of them in ORDER.
  set(index 0)
  foreach(cycle ${cycles})
    string(REPLACE "," ";" members "${cycle}")
    set(made "")
    foreach(lib ${members})
      if(lib IN_LIST libs)
        list(APPEND made ${lib})
        set(cycle_of_${lib} ${index})
      endif()
    endforeach()
    string(REPLACE ";" "," joined "${made}")
    set(group_${index} "$<LINK_GROUP:RESCAN,${joined}>")
    math(EXPR index "${index} + 1")
  endforeach()
  set(items "")
  foreach(lib ${order})
    if(NOT lib IN_LIST libs)
      continue()
    endif()
    if(NOT DEFINED cycle_of_${lib})
      list(APPEND items ${lib})
    elseif(NOT DEFINED placed_${cycle_of_${lib}})
      list(APPEND items "${group_${cycle_of_${lib}}}")
      set(placed_${cycle_of_${lib}} TRUE)
    endif()
  endforeach()
  target_link_libraries(zarv_server_all INTERFACE ${items})
  target_include_directories(zarv_server_all INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  # Not in a sanitizer build: UBSan's vptr check makes code that only holds
  # a pointer refer to the class's type info, which is emitted with its
  # virtual functions in a higher layer (base's object reference and
  # CZarvObject in objects). Those are not calls; the normal build and
  # link_layering keep the rule.
  if(ZARV_LINKS_WITH_LLD AND NOT ZARV_SANITIZE)
    target_link_options(zarv_server_all INTERFACE -Wl,--warn-backrefs -Wl,--fatal-warnings)
  endif()
endfunction()

# zarv_link_server(<target>): link a program or test with every server
# library and the executors' registration with the engine
# (server/executors/engine_registration.cpp), which nothing calls: the
# linker is asked for its symbol, so it runs while the program loads.
function(zarv_link_server target)
  target_link_libraries(${target} PRIVATE zarv_server_all)
  target_link_options(${target} PRIVATE "LINKER:--undefined=zarvEngineRegistration")
endfunction()
