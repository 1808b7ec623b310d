# Third-party libraries. The Linux build takes Debian's packages; the Windows build compiles the same
# libraries from Debian's source packages, unpacked by scripts/setup into KAVEL_THIRD_PARTY.

if(WIN32)
  # nlohmann/json: the host's headers, on an include path of their own (never the whole /usr/include).
  set(_json_inc "${CMAKE_BINARY_DIR}/third_party/include")
  if(NOT EXISTS "${_json_inc}/nlohmann/json.hpp")
    file(COPY /usr/include/nlohmann DESTINATION "${_json_inc}")
  endif()
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${_json_inc}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

  set(_amalg "${KAVEL_THIRD_PARTY}/sqlite-amalgamation")
  if(NOT EXISTS "${_amalg}/sqlite3.c")
    message(FATAL_ERROR "SQLite sources are missing from ${_amalg}: run scripts/setup")
  endif()
  add_library(kavel_sqlite3 STATIC "${_amalg}/sqlite3.c")
  target_include_directories(kavel_sqlite3 SYSTEM PUBLIC "${_amalg}")
  target_compile_definitions(kavel_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
  target_compile_options(kavel_sqlite3 PRIVATE -w)
  add_library(SQLite::SQLite3 ALIAS kavel_sqlite3)

  file(GLOB _brotli_dirs LIST_DIRECTORIES true "${KAVEL_THIRD_PARTY}/brotli-*")
  list(GET _brotli_dirs 0 _brotli)
  if(NOT EXISTS "${_brotli}/c/dec/decode.c")
    message(FATAL_ERROR "Brotli sources are missing from ${KAVEL_THIRD_PARTY}: run scripts/setup")
  endif()
  file(GLOB _brotli_src "${_brotli}/c/common/*.c" "${_brotli}/c/dec/*.c")
  add_library(kavel_brotlidec STATIC ${_brotli_src})
  target_include_directories(kavel_brotlidec SYSTEM PUBLIC "${_brotli}/c/include")
  target_compile_options(kavel_brotlidec PRIVATE -w)
  add_library(Brotli::dec ALIAS kavel_brotlidec)

  if(KAVEL_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  # Debian's SQLite, linked into the program from its static archive: the shared library's thousands of
  # symbol relocations were a quarter of what loading the program cost, and the diagnostics dump pays
  # that load on every run for a database it may not even open.
  find_path(KAVEL_SQLITE3_INCLUDE sqlite3.h)
  find_library(KAVEL_SQLITE3_ARCHIVE NAMES libsqlite3.a)
  if(KAVEL_SQLITE3_INCLUDE AND KAVEL_SQLITE3_ARCHIVE)
    add_library(kavel_sqlite3 STATIC IMPORTED)
    set_target_properties(kavel_sqlite3 PROPERTIES
      IMPORTED_LOCATION "${KAVEL_SQLITE3_ARCHIVE}"
      INTERFACE_INCLUDE_DIRECTORIES "${KAVEL_SQLITE3_INCLUDE}"
      INTERFACE_LINK_LIBRARIES m)
    add_library(SQLite::SQLite3 ALIAS kavel_sqlite3)
  else()
    find_package(SQLite3 REQUIRED)
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(Brotli::dec ALIAS PkgConfig::BROTLIDEC)
  if(KAVEL_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()
