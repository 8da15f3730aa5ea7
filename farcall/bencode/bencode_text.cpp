/*
 * Keeps a dictionary as canonical text behind one view, which points into a loaded stream's
 * buffer, into the value's own string or at the constant empty dictionary. Whatever replaces the
 * text must re-point the view in the same step, since the storage behind it is released or moved.
 * Loading tries this form first and falls back to a tree read from the same stream, whose read
 * position the canonical check leaves at the start.
 */
#include "farcall/bencode/bencode_text.h"

#include <new>
#include <utility>

#include "farcall/bencode/bencode_canonical.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text_writer.h"
#include "hostservices/applog.h"

namespace {

constexpr std::string_view kEmptyDictionary = "de";

}  // namespace

// The view is taken from the member, not from the parameter, which has been moved from by then;
// this relies on loaded_ being declared before text_.
CBencodeText::CBencodeText(std::unique_ptr<CBencodeStream> loaded, size_t length)
    : CBencode(AsText{}),
      loaded_(std::move(loaded)),
      text_(loaded_ ? loaded_->Content().substr(0, length) : kEmptyDictionary) {}

CBencodeText::~CBencodeText() = default;

bool CBencodeText::Externalize(CBencodeStream& stream) {
  stream.WriteBytes(text_.data(), text_.size());
  return stream.Good();
}

bool CBencodeText::Internalize(CBencodeStream& stream) {
  const std::string_view rest = stream.Content().substr(stream.ReadPosition());
  // A length of 0 stands for both a stream that is not good and text that is not canonical, so one
  // failure path serves both.
  const size_t length =
      stream.Good() ? bencode::CanonicalDictionaryLength(rest, stream.Bounds(), stream.MayHoldZero()) : 0;
  const char* bytes = length != 0 ? stream.ReadBytes(length) : nullptr;
  if (bytes == nullptr) {
    stream.SetFailed();
    BENCODE_READ_FAILED(stream, "CBencodeText::Internalize", "Failed to internalize dictionary text");
    return false;
  }
  // ReadBytes only lends its bytes until the stream next changes, hence the copy.
  own_.assign(bytes, length);
  loaded_.reset();
  text_ = own_;
  return true;
}

// The result borrows from the current text, so Remove, Clear or Internalize ends its validity.
std::string_view CBencodeText::EntryText(std::string_view key) const {
  bencode::EntrySpan span;
  if (!bencode::FindCanonicalEntry(text_, key, span)) return {};
  return text_.substr(span.value, span.end - span.value);
}

bool CBencodeText::Remove(std::string_view key) {
  bencode::EntrySpan span;
  if (!bencode::FindCanonicalEntry(text_, key, span)) return false;
  // Built apart because text_ may view own_ itself. Removing "a" from "d1:ai1e1:bi2ee" cuts bytes
  // 1 to 6 and leaves "d1:bi2ee".
  std::string rest;
  rest.reserve(text_.size() - (span.end - span.start));
  rest.append(text_.substr(0, span.start)).append(text_.substr(span.end));
  own_.swap(rest);
  loaded_.reset();
  text_ = own_;
  return true;
}

void CBencodeText::Clear() {
  loaded_.reset();
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::string().swap(own_);
  text_ = kEmptyDictionary;
}

bool CBencodeText::operator==(const CBencode& other) const {
  if (other.IsText()) return static_cast<const CBencodeText&>(other).text_ == text_;
  if (other.Type() != BencodeType::Dictionary) return false;
  const size_t length = EncodedLength(other);
  // Comparing lengths first spares writing out a tree that cannot match.
  if (length != text_.size()) return false;
  std::unique_ptr<char[]> written(new (std::nothrow) char[length + bencode::kWriteSpare]);
  if (!written) return false;
  const char* end = bencode::WriteText(other, written.get());
  // A null end, from a tree that has no text, fails the first test, so the unfinished buffer is
  // never compared.
  return end == written.get() + length && std::string_view(written.get(), length) == text_;
}

std::unique_ptr<CBencode> KeepCanonicalDictionary(std::unique_ptr<CBencodeStream>& stream) {
  const size_t length =
      bencode::CanonicalDictionaryLength(stream->Content(), stream->Bounds(), stream->MayHoldZero());
  if (length == 0) return nullptr;
  return std::unique_ptr<CBencode>(new (std::nothrow) CBencodeText(std::move(stream), length));
}

std::unique_ptr<CBencode> LoadDictionaryFile(const std::wstring& path, int& status) {
  std::unique_ptr<CBencodeStream> stream(new (std::nothrow) CBencodeStream(path, false));
  status = stream ? stream->LoadStream() : kBencodeFileIncomplete;
  if (status == kBencodeFileOk) {
    if (std::unique_ptr<CBencode> text = KeepCanonicalDictionary(stream)) return text;
    // Any other form reads as it always has, its failures logged by the reader.
    std::unique_ptr<CBencodeDictionary> dictionary(new (std::nothrow) CBencodeDictionary(false));
    if (dictionary && dictionary->Internalize(*stream)) return dictionary;
    status = dictionary ? kBencodeFileInvalid : kBencodeFileIncomplete;
  }
  TL_LOG_CODE("LoadDictionaryFile", 'E', "CBencodeDictionary::Load", static_cast<uint32_t>(status),
              "Bencode dictionary internalize failed", nullptr);
  return nullptr;
}
