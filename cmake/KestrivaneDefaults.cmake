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

# gtest_discover_tests(), and the program's label on every test it finds, next to the labels
# the caller gives in PROPERTIES ("e2e"). The label is set by a script CTest reads after the list
# of discovered tests, since a second label cannot pass through gtest_discover_tests' PROPERTIES.
function(kestrivane_discover_tests target)
  gtest_discover_tests(${target} ${ARGN})
  set(labels program:${target})
  list(FIND ARGN LABELS at)
  if(NOT at EQUAL -1)
    math(EXPR at "${at} + 1")
    list(GET ARGN ${at} own)
    set(labels "${own};${labels}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_program_label.cmake)
  file(WRITE ${script}
    "if(DEFINED ${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  kestrivane_count_test_program(${target})
endfunction()
