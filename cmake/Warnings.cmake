# One warning set for every target of ours (third-party targets are built without it).
# Warnings stop the build only when asked for (scripts/test asks for every build it makes): another
# compiler version or build type may warn about sound code, and that must not stop a user's build.
option(KAVEL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_library(kavel_warnings INTERFACE)
target_compile_options(kavel_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wconversion
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>)
if(KAVEL_WARNINGS_AS_ERRORS)
  target_compile_options(kavel_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  # GCC 12 at -O3 reports an overlapping copy inside std::string's own insert ("x" + std::move(s)), a
  # known false positive of -Wrestrict: it stays a warning, so a Release build with errors on still builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(kavel_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict>)
  endif()
endif()
