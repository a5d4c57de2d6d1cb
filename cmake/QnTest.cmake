# qn_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [NO_PCH | PCH_FROM <target>])
#
# One GoogleTest executable registered as one ctest test. Label a test
# "concurrency" when it exercises threads: the sanitizer builds run those.
# Its sources include GoogleTest's header precompiled once for all tests
# (qn_test_pch): parsing it was a large share of a test source's compile time.
# NO_PCH for a test whose libraries change the code-generation flags (Qt asks
# for -fPIC), which the precompiled header must share; PCH_FROM <target> for a
# test that shares another precompiled header made with its flags.
#
# QN_TEST_COMPILE_OPTIONS are added to the tests' own sources (not to the
# libraries they test): the ci preset builds them without
# optimisation, which compiles them faster while the code under test keeps
# the build's optimisation.
set(QN_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test executables' own sources")
# Seconds a test executable may run. The AddressSanitizer build raises it: the
# tests that drive the configuration program against the instrumented service
# take minutes there on a busy machine.
set(QN_TEST_TIMEOUT 600 CACHE STRING "Seconds a test executable may run before ctest stops it")
# The one precompiled GoogleTest header. An executable like the tests, so that
# its code-generation flags (-fPIE) match theirs.
add_executable(qn_test_pch ${CMAKE_CURRENT_LIST_DIR}/TestPch.cpp)
target_link_libraries(qn_test_pch PRIVATE GTest::gtest Threads::Threads)
target_precompile_headers(qn_test_pch PRIVATE <gtest/gtest.h>)
target_compile_options(qn_test_pch PRIVATE ${QN_TEST_COMPILE_OPTIONS})

function(qn_add_test name)
  cmake_parse_arguments(T "NO_PCH" "PCH_FROM" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${QN_TEST_COMPILE_OPTIONS})
  if(T_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${T_PCH_FROM})
  elseif(NOT T_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM qn_test_pch)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QN_TEST_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# qn_test_objects(<name> SOURCES <files...> [LIBS <targets...>] [PCH_FROM <target>])
#
# Helper sources that several tests share, compiled once into an object
# library with the tests' compile options. A test that lists it in its LIBS
# links all of its objects, as if they were the test's own sources. Without
# PCH_FROM it takes no precompiled header: its sources do not use GoogleTest.
function(qn_test_objects name)
  cmake_parse_arguments(T "" "PCH_FROM" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  target_link_libraries(${name} PUBLIC ${T_LIBS})
  target_compile_options(${name} PRIVATE ${QN_TEST_COMPILE_OPTIONS})
  if(T_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${T_PCH_FROM})
  endif()
endfunction()

# Deliverables hide every symbol they do not export on purpose, so that two
# deliverables loaded in one process keep their own statics.
function(qn_deliverable target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
