# zarv_unity_sources(<out-var> <name> <batch-size> <sources>...): the files a
# target compiles when its C++ files are compiled in batches (a unity build):
# batch files <build folder>/unity/<name>_<n>.cpp, each including up to
# <batch-size> of the sources in turn, and the sources that stay alone. A
# batch size below 2, or fewer than two files to batch, compiles every file
# alone.
#
# The batch files are our own rather than CMake's UNITY_BUILD: CMake's include
# the sources by absolute path, so each fresh clone would miss the compiler
# cache for every batch (and __FILE__ would name the clone's folder); ours
# include them relative to the source folder, which every target using this
# has on its include path. A source with SKIP_UNITY_BUILD_INCLUSION set (in
# the calling folder) and every file that is not C++ (.c) stay alone.
function(zarv_unity_sources out name size)
  set(batched "")
  set(alone "")
  foreach(src ${ARGN})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT src MATCHES "\\.cpp$")
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2 OR size LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(batches "")
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(src ${batched})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL size)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}")
      list(APPEND batches ${batch})
      set(content "")
      set(in_batch 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(batch ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${content}")
    list(APPEND batches ${batch})
  endif()
  set(${out} ${batches} ${alone} PARENT_SCOPE)
endfunction()
