// Entries of the modules through the settings inserter: whatever keys and values a module hands
// over, a refused entry leaves the dictionary as it was, and the dictionary always writes bencode
// that reads back to itself.
//
// Input: entries separated by NUL bytes, each an operation byte (string, list item, integer) and
// the key, followed by the value entry; the first 32 pairs are taken (each is checked against a
// whole write and read of the dictionary, so longer inputs only slow the campaign down).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/farcallagent/bencode_settings.h"
#include "fuzz_support.h"

namespace {

std::string Write(CBencodeDictionary& dictionary) {
  CBencodeStream stream(L"", false);
  if (!dictionary.Externalize(stream)) std::abort();
  return std::string(stream.Content());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> tokens;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = text.find('\0', start);
    tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  CBencodeDictionary dictionary(true);
  CBencodeSettings settings(&dictionary);
  constexpr size_t kMaxEntries = 32;
  for (size_t i = 0; i + 1 < tokens.size() && i < 2 * kMaxEntries; i += 2) {
    if (tokens[i].empty()) continue;
    const int op = static_cast<unsigned char>(tokens[i][0]) % 3;
    const std::string key = tokens[i].substr(1);
    const std::string& value = tokens[i + 1];
    const std::string before = Write(dictionary);
    bool taken = false;
    if (op == 2) {
      taken = settings.Insert(key.c_str(), static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10)));
    } else {
      taken = settings.Insert(key.c_str(), value.c_str(), op == 1);
    }
    const std::string after = Write(dictionary);
    if (!taken && after != before) std::abort();
    CBencodeStream in(L"", false);
    in.Assign(after);
    CBencodeDictionary back(false);
    if (!back.Internalize(in) || !(back == dictionary)) std::abort();
  }
  // Null pointers are refused, never followed.
  if (settings.Insert(nullptr, "v", false) || settings.Insert("k", nullptr, true)) std::abort();
  return 0;
}
