# Checks how ctest keeps the e2e tests apart (tests/CMakeLists.txt): with
# ZARV_E2E_NO_NAMESPACE=1 every e2e test holds the lock zarv_fixed_ports and
# runs unisolated, so they run one at a time; without it, where namespaces
# work, none holds the lock and each runs isolated, so they run in parallel.
#   cmake -DTESTS_DIR=<build>/tests -DISOLATOR=<run_isolated.sh> -P e2e_modes_check.cmake

# Properties of the isolation tests (e2e) in a dry run of ctest.
function(e2e_properties out_lock out_env)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 -R "^E2eIsolation\\."
    WORKING_DIRECTORY ${TESTS_DIR} OUTPUT_VARIABLE json RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ctest --show-only failed")
  endif()
  string(JSON count LENGTH "${json}" tests)
  if(count EQUAL 0)
    message(FATAL_ERROR "no E2eIsolation tests found")
  endif()
  set(lock "")
  set(env "")
  math(EXPR last "${count} - 1")
  foreach(t RANGE ${last})
    string(JSON props GET "${json}" tests ${t} properties)
    string(JSON nprops LENGTH "${props}")
    math(EXPR plast "${nprops} - 1")
    foreach(p RANGE ${plast})
      string(JSON name GET "${props}" ${p} name)
      string(JSON value GET "${props}" ${p} value)
      if(name STREQUAL "RESOURCE_LOCK")
        list(APPEND lock "${value}")
      elseif(name STREQUAL "ENVIRONMENT")
        list(APPEND env "${value}")
      endif()
    endforeach()
  endforeach()
  set(${out_lock} "${lock}" PARENT_SCOPE)
  set(${out_env} "${env}" PARENT_SCOPE)
endfunction()

set(ENV{ZARV_E2E_NO_NAMESPACE} 1)
e2e_properties(lock env)
if(NOT lock MATCHES "zarv_fixed_ports" OR NOT env MATCHES "ZARV_E2E_ISOLATE=0"
   OR env MATCHES "ZARV_E2E_ISOLATE=1")
  message(FATAL_ERROR "forced fallback: lock '${lock}', environment '${env}'")
endif()

unset(ENV{ZARV_E2E_NO_NAMESPACE})
execute_process(COMMAND env ZARV_E2E_ISOLATE=1 ${ISOLATOR} true RESULT_VARIABLE no_namespaces
  OUTPUT_QUIET ERROR_QUIET)
e2e_properties(lock env)
if(no_namespaces)
  message(STATUS "namespaces do not work here: only the fallback was checked")
elseif(lock MATCHES "zarv_fixed_ports" OR env MATCHES "ZARV_E2E_ISOLATE=0"
       OR NOT env MATCHES "ZARV_E2E_ISOLATE=1")
  message(FATAL_ERROR "isolated: lock '${lock}', environment '${env}'")
endif()
