#include "farcall/bencode/bencode_list.h"

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_produced_string.h"
#include "farcall/bencode/bencode_read_depth.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text_writer.h"
#include "hostservices/applog.h"

CBencodeList::CBencodeList(bool keepExisting)
    : CBencode(AsContainer{}, BencodeType::List), keepExisting_(keepExisting) {}

CBencodeList::~CBencodeList() {
  if (!items_.empty()) bencode::DestroyValuesOf(*this);
}

void CBencodeList::Clear() {
  // Destroys the items in order and keeps the array's storage.
  if (!items_.empty()) bencode::DestroyValuesOf(*this);
}

// An empty entry equals nothing, so a list that holds one is not even equal to itself.
bool CBencodeList::operator==(const CBencode& other) const {
  if (other.Type() != BencodeType::List) return false;
  const auto* list = dynamic_cast<const CBencodeList*>(&other);
  if (list == nullptr || list->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i] || !list->items_[i] || !(*items_[i] == *list->items_[i])) return false;
  }
  return true;
}

CBencode* CBencodeList::operator[](size_t index) const {
  if (index >= items_.size()) {
    TL_LOG("CBencodeList::operator[]", 'E', "Out-of-bound bencode list item access");
    return nullptr;
  }
  return items_[index].get();
}

bool CBencodeList::Append(const std::string& value) {
  items_.push_back(std::make_unique<CBencode>(value));
  return true;
}

bool CBencodeList::Append(int64_t value) {
  items_.push_back(std::make_unique<CBencode>(value));
  return true;
}

// The array takes over the raw pointer itself, and the caller's `list` remains as a borrowed one.
// A pointer that already has an owner must not be passed, or it would be deleted twice.
bool CBencodeList::Append(CBencodeList*& list) {
  if (list == nullptr) list = new CBencodeList(true);
  items_.emplace_back(list);
  return true;
}

bool CBencodeList::Append(CBencodeDictionary*& dictionary) {
  if (dictionary == nullptr) dictionary = new CBencodeDictionary(true);
  items_.emplace_back(dictionary);
  return true;
}

bool CBencodeList::Externalize(CBencodeStream& stream) {
  static const char kFn[] = "CBencodeList::Externalize";
  stream.WriteByte('l');
  if (!stream.Good()) {
    TL_LOG(kFn, 'E', "Failed to externalize list type identifier");
    return false;
  }
  for (const auto& item : items_) {
    // The 'l' and the earlier items are already in the stream here, so after false its text is
    // incomplete.
    if (!item) {
      TL_LOG(kFn, 'E', "NULL item stored in list");
      return false;
    }
    if (!item->Externalize(stream)) {
      TL_LOG(kFn, 'E', "Failed to externalize list item");
      return false;
    }
  }
  stream.WriteByte('e');
  return stream.Good();
}

namespace {

const char* ListItemFailure(char identifier) {
  switch (identifier) {
    case 'd': return "Failed to internalize list item of type dictionary";
    case 'i': return "Failed to internalize list item of type integer";
    case 'l': return "Failed to internalize list item of type list";
    default: return "Failed to internalize list item of type string";
  }
}

}  // namespace

bool CBencodeList::Internalize(CBencodeStream& stream) {
  static const char kFn[] = "CBencodeList::Internalize";
  char c = 0;
  if (!stream.ReadByte(c)) {
    if (stream.AtEnd()) return true;  // no text at all: the list stays as it is
    BENCODE_READ_FAILED(stream, kFn, "Failed to internalize list type identifier");
    return false;
  }
  if (c != 'l') {
    BENCODE_READ_FAILED(stream, kFn, "Failed to internalize list type identifier");
    return false;
  }
  const bencode::ReadDepthGuard depth(stream);
  if (depth.TooDeep()) {
    BENCODE_READ_FAILED(stream, kFn, bencode::kTooDeepMessage, depth.Limit());
    return false;
  }
  Clear();
  for (;;) {
    if (!stream.PeekByte(c)) {
      BENCODE_READ_FAILED(stream, kFn, "Failed to internalize list item identifier");
      return false;
    }
    if (c == 'e') {
      stream.ReadByte(c);
      return stream.Good();
    }
    std::unique_ptr<CBencode> item(NewValueFor(c));
    if (!item->Internalize(stream)) {
      BENCODE_READ_FAILED(stream, kFn, "%s", ListItemFailure(c));
      return false;
    }
    items_.push_back(std::move(item));
  }
}

void CBencodeList::SetFile(const std::wstring& path) {
  if (!stream_) stream_ = std::make_unique<CBencodeStream>(path, keepExisting_);
  else stream_->SetPath(path);
}

int CBencodeList::Externalize() {
  static const char kFn[] = "CBencodeList::Externalize";
  if (!stream_) {
    TL_LOG(kFn, 'E', "Bencode stream should be set before calling Externalize");
    return kBencodeFileNoStream;
  }
  // The text goes straight into a buffer of its exact length, sized once; large kept texts (a
  // module's data) are left where they are and written to the file from there. An empty entry
  // inside has no text: the stream's writer then says which, as it logs.
  size_t gathered = 0;
  const size_t length = EncodedLength(*this, gathered) - gathered;
  char* text = stream_->PrepareText(length, bencode::kWriteSpare);
  std::vector<std::string_view> pieces;
  if (bencode::WriteTextGathered(*this, text, pieces) != text + length) {
    stream_->Reset();
    if (bencode::ProductionFailedWithin(*this)) return kBencodeFileNotProduced;
    Externalize(*stream_);
    stream_->Reset();
    return kBencodeFileIncomplete;
  }
  stream_->SetGathered(std::move(pieces));
  bool usedTemporary = false;
  const int rc = stream_->FlushStream(usedTemporary);
  if (rc != 0) {
    TL_LOG_CODE(kFn, 'E', "CBencodeStream::FlushStream", static_cast<uint32_t>(rc),
                "Failed to flush stream to the file", nullptr);
    stream_->Reset();
    return rc;
  }
  if (keepExisting_ && !usedTemporary) Clear();
  stream_->Reset();
  return kBencodeFileOk;
}
