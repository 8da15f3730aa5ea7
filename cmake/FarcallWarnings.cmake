# One interface target carries the project's warning set; every target of ours links it.
add_library(farcall_warnings INTERFACE)
target_compile_options(farcall_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
