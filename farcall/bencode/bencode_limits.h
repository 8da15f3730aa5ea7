// The bounds of the bencode reader. They hold only for reading; what the module builds itself is
// written whatever its size.
#ifndef FARCALL_BENCODE_BENCODE_LIMITS_H
#define FARCALL_BENCODE_BENCODE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace bencode {

constexpr size_t kMaxFileSize = 10485760;      // bytes of a file that is read at all (10 MiB)
constexpr int64_t kMaxStringLength = 524288;   // bytes of one string (512 KiB)
constexpr size_t kNumberBufferSize = 21;       // a number text and the writer's buffer
// Lists and dictionaries inside each other, the top-level value counted as 1. Reading recurses,
// so this bounds the stack a hostile text can take. A report holds a module's data five levels
// (six for a module with several tags) below its own top level.
constexpr int kMaxNesting = 256;

// What one reader accepts: a file's size, one string's length and the levels of nesting.
struct ReadBounds {
  size_t maxFileSize;
  int64_t maxStringLength;
  int maxNesting = kMaxNesting;
};
// Files from outside the module (module data, configuration): the bounds above.
constexpr ReadBounds kOutsideFileBounds{kMaxFileSize, kMaxStringLength};
// The largest report the module posts (a crash report's dump may fill most of it in one string).
constexpr size_t kMaxReportFileSize = 16777216;
// Reports the module wrote itself, for the tools that inspect them: any report it can post, with
// strings of any length in it.
constexpr ReadBounds kOwnReportBounds{kMaxReportFileSize, INT64_MAX};

}  // namespace bencode

#endif
