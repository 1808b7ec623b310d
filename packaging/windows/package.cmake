# The Windows package: a zip of glimmerdeck.exe and a short text on how to run it, written beside the
# executable with every build (build/windows/glimmerdeck-<version>-windows-x64.zip). The zipped executable
# is stripped of its debug information (some 70 MB of it); the one in the build folder keeps it, for
# debugging.
set(KAVEL_VERSION "${PROJECT_VERSION}")
set(_stage "${CMAKE_CURRENT_BINARY_DIR}/package")
configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/HOW-TO-RUN.txt.in" "${_stage}/HOW-TO-RUN.txt" @ONLY NEWLINE_STYLE CRLF)
set(KAVEL_PACKAGE_ZIP "${CMAKE_BINARY_DIR}/glimmerdeck-${PROJECT_VERSION}-windows-x64.zip")
add_custom_command(
  OUTPUT "${KAVEL_PACKAGE_ZIP}"
  COMMAND "${CMAKE_STRIP}" --strip-all -o "${_stage}/glimmerdeck.exe" "$<TARGET_FILE:glimmerdeck>"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${KAVEL_PACKAGE_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E tar cf "${KAVEL_PACKAGE_ZIP}" --format=zip glimmerdeck.exe HOW-TO-RUN.txt
  WORKING_DIRECTORY "${_stage}"
  DEPENDS glimmerdeck "${_stage}/HOW-TO-RUN.txt"
  COMMENT "Packaging glimmerdeck.exe")
add_custom_target(kavel_windows_package ALL DEPENDS "${KAVEL_PACKAGE_ZIP}")
if(KAVEL_TESTS)
  # The zip holds exactly the two files, the executable as built but stripped.
  add_test(NAME kavel_windows_package_contents
           COMMAND ${CMAKE_COMMAND} -DZIP=${KAVEL_PACKAGE_ZIP} -DEXE=$<TARGET_FILE:glimmerdeck>
                   -DSTRIP=${CMAKE_STRIP} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P "${CMAKE_SOURCE_DIR}/packaging/windows/check_package.cmake")
  set_tests_properties(kavel_windows_package_contents PROPERTIES LABELS "package")
endif()
