// Arbitrary bytes through the dictionary and list readers. Whatever is read successfully must
// survive a round trip: written, read again, it equals itself and writes the same bytes; the file
// path's writer makes the same bytes as the stream's. A dictionary text found canonical is one the
// reader takes and writes again unchanged, and whatever the writer makes is canonical.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_canonical.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text_writer.h"
#include "fuzz_support.h"

namespace {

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
  const size_t canonical = list ? 0 : bencode::CanonicalDictionaryLength(bytes, bencode::kOutsideFileBounds, true);
  if (!first->Internalize(in)) {
    if (canonical != 0) std::abort();  // a canonical text is always read
    return;
  }
  const std::string text = Write(*first);

  CBencodeStream again(L"", false);
  again.Assign(text);
  const auto second = NewRoot(list);
  if (!second->Internalize(again)) std::abort();
  if (!(*second == *first) || !(*first == *second)) std::abort();
  if (Write(*second) != text) std::abort();

  const size_t length = EncodedLength(*first);
  std::unique_ptr<char[]> written(new char[length + bencode::kWriteSpare]);
  if (length != text.size() || bencode::WriteText(*first, written.get()) != written.get() + length ||
      std::string(written.get(), length) != text) {
    std::abort();
  }
  if (list) return;
  if (bencode::CanonicalDictionaryLength(text, bencode::kOutsideFileBounds, true) != text.size()) std::abort();
  if (canonical != 0 && text != bytes.substr(0, canonical)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();  // the readers log every failure; a fuzzer makes millions of them
  if (size > bencode::kMaxFileSize) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip(bytes, false);
  RoundTrip(bytes, true);
  return 0;
}
