// Arbitrary bytes through the dictionary and list readers. Whatever is read successfully must
// survive a round trip: written, read again, it equals itself and writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "hostservices/applog.h"

namespace {

// The readers log every failure; a fuzzer makes millions of them.
class DropLog : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord&) override {}
};

std::unique_ptr<CBencode> NewRoot(bool list) {
  if (list) return std::make_unique<CBencodeList>(true);
  return std::make_unique<CBencodeDictionary>(false);
}

std::string Write(CBencode& value) {
  CBencodeStream stream(L"", false);
  if (!value.Externalize(stream)) std::abort();  // a value that was read always writes
  return std::string(stream.Content());
}

void RoundTrip(const std::string& bytes, bool list) {
  CBencodeStream in(L"", false);
  in.Assign(bytes);
  const auto first = NewRoot(list);
  if (!first->Internalize(in)) return;
  const std::string text = Write(*first);

  CBencodeStream again(L"", false);
  again.Assign(text);
  const auto second = NewRoot(list);
  if (!second->Internalize(again)) std::abort();
  if (!(*second == *first) || !(*first == *second)) std::abort();
  if (Write(*second) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tl::CAppLog::SetSink(std::make_shared<DropLog>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > bencode::kMaxFileSize) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip(bytes, false);
  RoundTrip(bytes, true);
  return 0;
}
