# One interface target carries the project's warning set; every target of ours links it.
add_library(farcall_warnings INTERFACE)
target_compile_options(farcall_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor>
  # clang (the fuzz build) has no -Wshadow=local.
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
# The test script turns this on, so that a new warning fails the build instead of scrolling by.
option(FARCALL_WERROR "Treat the project's warnings as errors" OFF)
if(FARCALL_WERROR)
  target_compile_options(farcall_warnings INTERFACE -Werror)
endif()
# Implicit conversions that may change a value (narrowing, sign changes), for the library's code
# and the tools: platform, hostservices, utils, deviceinfo, farcall and tools/ link this as well
# (tests, benchmarks and fuzz targets do not).
add_library(farcall_conversion_warnings INTERFACE)
target_compile_options(farcall_conversion_warnings INTERFACE -Wconversion -Wsign-conversion)
