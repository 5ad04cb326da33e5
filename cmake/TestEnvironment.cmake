# Environment variables for every test that gtest_discover_tests finds in a target.
#
# gtest_discover_tests passes its PROPERTIES through several list expansions, so an ENVIRONMENT
# of "A=1;B=2" reaches CTest as ENVIRONMENT A=1 with a stray property B=2: only the first
# variable is set. Here the property is set after discovery instead, by a script CTest reads
# after the target's test list, where the value stays one list.
#   lumacrest_test_environment(<target> "NAME=value" ...)
function(lumacrest_test_environment target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  set(environment "${ARGN}")
  file(CONFIGURE OUTPUT "${script}" @ONLY CONTENT [==[
if(@target@_TESTS)
  set_tests_properties(${@target@_TESTS} PROPERTIES ENVIRONMENT [=[@environment@]=])
endif()
]==])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
