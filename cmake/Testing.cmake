include(GoogleTest)

# kavel_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [RUN_SERIAL])
# One GoogleTest executable. Natively each test case becomes its own ctest entry; under Wine the
# executable runs as one entry, since every Wine start costs far more than a test case.
# RUN_SERIAL: for tests that change what the whole display sees (the active window, say).
function(kavel_test name)
  cmake_parse_arguments(KT "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 120)
  endif()
  if(NOT KT_LABELS)
    set(KT_LABELS unit)
  endif()
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kavel_warnings)
  target_compile_definitions(${name} PRIVATE KAVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  set(_serial FALSE)
  if(KT_RUN_SERIAL)
    set(_serial TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${KT_LABELS};wine" TIMEOUT ${KT_TIMEOUT} RUN_SERIAL ${_serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${KT_TIMEOUT})
    # Discovery hands its PROPERTIES on as one flat list, which would split a list of labels, so the
    # labels are set on the discovered tests afterwards.
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${_script}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES "
                            "LABELS [==[${KT_LABELS}]==] RUN_SERIAL ${_serial})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
  endif()
endfunction()
