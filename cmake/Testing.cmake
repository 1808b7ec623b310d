include(GoogleTest)

# kavel_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable. Natively each test case becomes its own ctest entry; under Wine the
# executable runs as one entry, since every Wine start costs far more than a test case.
function(kavel_test name)
  cmake_parse_arguments(KT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 120)
  endif()
  if(NOT KT_LABELS)
    set(KT_LABELS unit)
  endif()
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kavel_warnings)
  target_compile_definitions(${name} PRIVATE KAVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${KT_LABELS};wine" TIMEOUT ${KT_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${KT_LABELS}" TIMEOUT ${KT_TIMEOUT})
  endif()
endfunction()
