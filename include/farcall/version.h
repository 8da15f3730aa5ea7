// The two version numbers, each with its own meaning, both set here and only here.
//
// FARCALL_BUILD_VERSION is the client build: what the history file records as
// last_version_number, what every report carries as "TLVersion", what
// TLRuntime::Utils::GetBuildVersion answers and what each tool's --version names first. A release
// of the client changes it; a history of another build is dropped at start-up.
//
// FARCALL_LIBRARY_VERSION is the version of libfarcall's interface (major.minor.patch), which the
// build takes for the library file, the CMake package and pkg-config. The major number is the
// SONAME's (libfarcall.so.1): it changes with an incompatible change of the exported interface
// (abi/ says how that is noticed), a compatible addition raises the minor number (with a version
// node of its own in farcall/exports.map), a fix that leaves the interface alone the patch number.
#ifndef FARCALL_VERSION_H
#define FARCALL_VERSION_H

#define FARCALL_BUILD_VERSION "4.10.04065"

#define FARCALL_LIBRARY_VERSION_MAJOR 1
#define FARCALL_LIBRARY_VERSION_MINOR 0
#define FARCALL_LIBRARY_VERSION_PATCH 0

#define FARCALL_VERSION_TEXT_(number) #number
#define FARCALL_VERSION_TEXT(number) FARCALL_VERSION_TEXT_(number)
#define FARCALL_LIBRARY_VERSION                              \
  FARCALL_VERSION_TEXT(FARCALL_LIBRARY_VERSION_MAJOR) "."    \
  FARCALL_VERSION_TEXT(FARCALL_LIBRARY_VERSION_MINOR) "."    \
  FARCALL_VERSION_TEXT(FARCALL_LIBRARY_VERSION_PATCH)
#define FARCALL_LIBRARY_SONAME "libfarcall.so." FARCALL_VERSION_TEXT(FARCALL_LIBRARY_VERSION_MAJOR)

// What the tools print under their first --version line.
#define FARCALL_VERSION_NOTES                                                                  \
  "client build " FARCALL_BUILD_VERSION ": the TLVersion of every report and the history's "    \
  "last_version_number\n"                                                                       \
  "library " FARCALL_LIBRARY_VERSION ": the version of libfarcall's interface, SONAME "         \
  FARCALL_LIBRARY_SONAME "\n"                                                                   \
  "both are set in include/farcall/version.h\n"

#endif
