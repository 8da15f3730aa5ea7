// Reading and writing bencode text in memory, for the bencode suites.
#ifndef TESTS_BENCODE_BENCODE_TEST_UTIL_H
#define TESTS_BENCODE_BENCODE_TEST_UTIL_H

#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_stream.h"

namespace testsupport {

inline bool ReadText(const std::string& text, CBencode& value) {
  CBencodeStream stream(L"", false);
  stream.Assign(text);
  return value.Internalize(stream);
}

// The value's text; "<failed>" when Externalize answers false.
inline std::string WriteText(CBencode& value) {
  CBencodeStream stream(L"", false);
  if (!value.Externalize(stream)) return "<failed>";
  return std::string(stream.Content());
}

}  // namespace testsupport

#endif
