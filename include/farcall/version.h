// The client build version: what the history file records as last_version_number, what every
// report carries as "TLVersion" and what TLRuntime::Utils::GetBuildVersion answers. One home, so
// a release changes it in one place.
#ifndef FARCALL_VERSION_H
#define FARCALL_VERSION_H

#define FARCALL_BUILD_VERSION "4.10.04065"

#endif
