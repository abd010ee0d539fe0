# Settings every target of ours shares: the language level and warnings as errors' close cousin,
# warnings on. Call kestrivane_defaults(<target>) right after creating a target.
function(kestrivane_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_features(${target} INTERFACE cxx_std_20)
  else()
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  endif()
endfunction()

# Adds each listed subdirectory with plain add_subdirectory(): a folder that is missing or
# misspelt stops the configuration, instead of dropping what it builds (its test programs, say)
# without a word.
function(kestrivane_add_subdirectories)
  foreach(dir ${ARGN})
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Test programs. Each one is counted, and each of its tests carries the label "program:<target>",
# so that a run can tell how many programs it heard from: CTest prints the expected number before
# the tests start (tests/CMakeLists.txt), its label summary names every program whose tests ran,
# and .ci/run fails when fewer ran than were expected.
function(kestrivane_count_test_program target)
  set_property(GLOBAL APPEND PROPERTY KESTRIVANE_TEST_PROGRAMS ${target})
endfunction()

# gtest_discover_tests() with the program's label added to the given PROPERTIES (if any).
function(kestrivane_discover_tests target)
  set(arguments ${ARGN})
  list(FIND arguments PROPERTIES properties)
  if(properties EQUAL -1)
    list(APPEND arguments PROPERTIES LABELS program:${target})
  else()
    math(EXPR after "${properties} + 1")
    list(INSERT arguments ${after} LABELS program:${target})
  endif()
  gtest_discover_tests(${target} ${arguments})
  kestrivane_count_test_program(${target})
endfunction()
