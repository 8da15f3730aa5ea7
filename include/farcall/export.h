// The one export macro: the library is built with hidden visibility, so only what carries
// FARCALL_EXPORT is visible to hosts and sibling modules.
#ifndef FARCALL_EXPORT_H
#define FARCALL_EXPORT_H

#if defined(__GNUC__)
#define FARCALL_EXPORT __attribute__((visibility("default")))
#else
#define FARCALL_EXPORT
#endif

#endif
