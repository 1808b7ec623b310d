# The Windows package: a zip of glimmerdeck.exe and a short text on how to run it, written beside the
# executable with every build (build/windows/glimmerdeck-<version>-windows-x64.zip).
set(KAVEL_VERSION "${PROJECT_VERSION}")
set(_stage "${CMAKE_CURRENT_BINARY_DIR}/package")
configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/HOW-TO-RUN.txt.in" "${_stage}/HOW-TO-RUN.txt" @ONLY NEWLINE_STYLE CRLF)
set(KAVEL_PACKAGE_ZIP "${CMAKE_BINARY_DIR}/glimmerdeck-${PROJECT_VERSION}-windows-x64.zip")
add_custom_command(
  OUTPUT "${KAVEL_PACKAGE_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:glimmerdeck>" "${_stage}/glimmerdeck.exe"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${KAVEL_PACKAGE_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E tar cf "${KAVEL_PACKAGE_ZIP}" --format=zip glimmerdeck.exe HOW-TO-RUN.txt
  WORKING_DIRECTORY "${_stage}"
  DEPENDS glimmerdeck "${_stage}/HOW-TO-RUN.txt"
  COMMENT "Packaging glimmerdeck.exe")
add_custom_target(kavel_windows_package ALL DEPENDS "${KAVEL_PACKAGE_ZIP}")
if(KAVEL_TESTS)
  # The zip holds exactly the two files, the executable as built.
  add_test(NAME kavel_windows_package_contents
           COMMAND ${CMAKE_COMMAND} -DZIP=${KAVEL_PACKAGE_ZIP} -DEXE=$<TARGET_FILE:glimmerdeck>
                   -P "${CMAKE_SOURCE_DIR}/packaging/windows/check_package.cmake")
  set_tests_properties(kavel_windows_package_contents PROPERTIES LABELS "package")
endif()
