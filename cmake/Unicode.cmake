# Unicode property and case tables, generated at build time from the Unicode Character Database
# (Debian's unicode-data package), so both builds carry the very same tables.
set(KAVEL_UCD_DIR "/usr/share/unicode" CACHE PATH "Folder of the Unicode Character Database files")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KAVEL_UNICODE_TABLES "${CMAKE_BINARY_DIR}/generated/unicode_tables.cpp")
set(KAVEL_UCD_FILES
  "${KAVEL_UCD_DIR}/UnicodeData.txt" "${KAVEL_UCD_DIR}/SpecialCasing.txt"
  "${KAVEL_UCD_DIR}/PropList.txt" "${KAVEL_UCD_DIR}/DerivedCoreProperties.txt")
function(kavel_generate_unicode_tables)
add_custom_command(
  OUTPUT "${KAVEL_UNICODE_TABLES}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/gen_unicode_tables.py" "${KAVEL_UCD_DIR}" "${KAVEL_UNICODE_TABLES}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/gen_unicode_tables.py" ${KAVEL_UCD_FILES}
  COMMENT "Generating Unicode tables"
  VERBATIM)
endfunction()
