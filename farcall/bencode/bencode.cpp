#include "farcall/bencode/bencode.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_token.h"
#include "hostservices/applog.h"

namespace {

// The part before the first zero byte: a, b, 0, c, d gives "ab", and bytes without a zero come
// back whole.
std::string UpToZero(const std::string& bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()));
}

}  // namespace

CBencode::CBencode(const std::string& value) : type_(BencodeType::String), string_(UpToZero(value)) {}

// The bytes are taken over before the search, so the cut shortens string_ in place and needs no
// second buffer.
CBencode::CBencode(std::string&& value) : type_(BencodeType::String), string_(std::move(value)) {
  const void* zero = std::memchr(string_.data(), 0, string_.size());
  if (zero != nullptr) string_.resize(static_cast<size_t>(static_cast<const char*>(zero) - string_.data()));
}

CBencode::CBencode(int64_t value) : type_(BencodeType::Integer), integer_(value) {}

CBencode::CBencode(BencodeType type) : type_(type) {}

CBencode::CBencode(AsText) : type_(BencodeType::Dictionary), isText_(true) {}

CBencode::CBencode(AsContainer, BencodeType type) : type_(type), isContainer_(true) {}

CBencode::CBencode(AsProduced, size_t length)
    : type_(BencodeType::String), isProduced_(true), integer_(static_cast<int64_t>(length)) {}

CBencode::~CBencode() = default;

namespace bencode {
namespace {

bool HoldsValues(const CBencode& value) {
  if (!value.IsContainer()) return false;
  return value.Type() == BencodeType::List ? static_cast<const CBencodeList&>(value).Count() != 0
                                           : static_cast<const CBencodeDictionary&>(value).Count() != 0;
}

// Destroys the values from `next` on up to the first that holds values of its own, whose slot is
// answered (`next` past it); null once every value is gone.
template <typename Slots, typename ValueOf>
std::unique_ptr<CBencode>* DestroyUpToContainer(Slots& slots, size_t& next, ValueOf valueOf) {
  for (auto it = slots.begin() + static_cast<std::ptrdiff_t>(next); it != slots.end(); ++it) {
    std::unique_ptr<CBencode>& value = valueOf(*it);
    if (value && HoldsValues(*value)) {
      next = static_cast<size_t>(it - slots.begin()) + 1;
      return &value;
    }
    value.reset();
  }
  next = slots.size();
  return nullptr;
}

std::unique_ptr<CBencode>& ItemOf(std::unique_ptr<CBencode>& item) { return item; }

}  // namespace

void DestroyValuesOf(CBencode& container) {
  const auto destroyUpToContainer = [](CBencode& c, size_t& next) {
    if (c.Type() == BencodeType::List) return DestroyUpToContainer(static_cast<CBencodeList&>(c).items_, next, ItemOf);
    return DestroyUpToContainer(static_cast<CBencodeDictionary&>(c).entries_, next,
                                [](auto& entry) -> std::unique_ptr<CBencode>& { return entry.value; });
  };
  const auto slotAt = [](CBencode& c, size_t index) -> std::unique_ptr<CBencode>& {
    if (c.Type() == BencodeType::List) return static_cast<CBencodeList&>(c).items_[index];
    return static_cast<CBencodeDictionary&>(c).entries_[index].value;
  };
  const auto empty = [](CBencode& c) {
    if (c.Type() == BencodeType::List) static_cast<CBencodeList&>(c).items_.clear();  // storage kept
    else static_cast<CBencodeDictionary&>(c).entries_.clear();
  };
  // A destructor must not fail, so the walk allocates nothing: the way back up is kept in the tree.
  // Going down from `current` into the container in its slot i, that slot keeps `up` (the container
  // `current` is in) and current's integer field, which no container uses, the index after i; on
  // the way back both are taken out again. The root stays with its owner; every other container is
  // deleted once emptied, when its own destructor finds nothing left to do.
  const int64_t rootInteger = container.integer_;
  CBencode* current = &container;
  CBencode* up = nullptr;
  size_t next = 0;
  for (;;) {
    if (std::unique_ptr<CBencode>* slot = destroyUpToContainer(*current, next)) {
      CBencode* inner = slot->release();
      slot->reset(up);
      current->integer_ = static_cast<int64_t>(next);
      up = current;
      current = inner;
      next = 0;
      continue;
    }
    empty(*current);
    if (current == &container) break;
    delete current;
    current = up;
    next = static_cast<size_t>(current->integer_);
    up = slotAt(*current, next - 1).release();
  }
  container.integer_ = rootInteger;
}

}  // namespace bencode

// The new value's Internalize reads the identifier itself, so a caller must only peek at it. A
// string starts with a digit of its length and falls to the default, as does an unknown byte,
// which GetStringFromStream then has to refuse. The caller owns the result.
CBencode* CBencode::NewValueFor(char identifier) {
  switch (identifier) {
    case 'd': return new CBencodeDictionary(true);
    case 'i': return new CBencode(BencodeType::Integer);
    case 'l': return new CBencodeList(true);
    default: return new CBencode(BencodeType::String);
  }
}

bool CBencode::Get(std::string& value) const {
  if (type_ != BencodeType::String) {
    TL_LOG("CBencode::Get", 'E', "Bencode is not of type string");
    return false;
  }
  value = string_;
  return true;
}

bool CBencode::Get(int64_t& value) const {
  if (type_ != BencodeType::Integer) {
    TL_LOG("CBencode::Get", 'E', "Bencode is not of type integer");
    return false;
  }
  value = integer_;
  return true;
}

bool CBencode::Set(int64_t value) {
  if (type_ != BencodeType::Integer) {
    TL_LOG("CBencode::Set", 'E', "Bencode is not of type integer");
    return false;
  }
  integer_ = value;
  return true;
}

bool CBencode::Add(int64_t delta) {
  if (type_ != BencodeType::Integer) {
    TL_LOG("CBencode::Add", 'E', "Add function called for non-Integer bencode type");
    return false;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The limit is shifted by `delta` instead of computing the sum, because signed overflow is
  // undefined. With integer_ at kMax - 2 and `delta` 3, kMax - 3 is below integer_, so the
  // addition is refused.
  if ((delta > 0 && integer_ > kMax - delta) || (delta < 0 && integer_ < kMin - delta)) {
    TL_LOG("CBencode::Add", 'E', "Add operation will cause integer overflow");
    return false;
  }
  integer_ += delta;
  return true;
}

void CBencode::Clear() {
  if (type_ == BencodeType::Integer) integer_ = 0;
  else if (type_ == BencodeType::String) string_.clear();
}

bool CBencode::operator==(const CBencode& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case BencodeType::Integer: return integer_ == other.integer_;
    case BencodeType::String: return string_ == other.string_;
    default:
      TL_LOG("CBencode::operator==", 'E', "Unexpected Bencode type");
      return false;
  }
}

bool CBencode::Externalize(CBencodeStream& stream) {
  switch (type_) {
    case BencodeType::Integer:
      bencode::WriteInteger(stream, integer_);
      return stream.Good();
    case BencodeType::String:
      bencode::WriteString(stream, string_.data(), string_.size());
      return stream.Good();
    default:
      return false;
  }
}

bool CBencode::Internalize(CBencodeStream& stream) {
  static const char kFn[] = "CBencode::Internalize";
  switch (type_) {
    case BencodeType::Integer: {
      char c = 0;
      if (!stream.ReadByte(c) || c != 'i') {
        BENCODE_READ_FAILED(stream, kFn, "Failed to internalize integer type identifier");
        return false;
      }
      // The number is read straight into integer_, so a text without the closing 'e' answers false
      // with the value already replaced.
      stream >> integer_;
      if (!stream.Good()) {
        BENCODE_READ_FAILED(stream, kFn, "Failed to internalize integer value");
        return false;
      }
      if (!stream.ReadByte(c) || c != 'e') {
        BENCODE_READ_FAILED(stream, kFn, "Integer internalize failed");
        return false;
      }
      return true;
    }
    case BencodeType::String:
      return GetStringFromStream(stream, string_);
    default:
      return false;
  }
}

bool CBencode::GetStringFromStream(CBencodeStream& stream, std::string& value) {
  static const char kFn[] = "CBencode::GetStringFromStream";
  int64_t length = 0;
  stream >> length;
  // The sign is checked before the cast to size_t below, where -1 would become a huge length. The
  // upper limit comes from the stream's own bounds.
  if (!stream.Good() || length < 0 || length > stream.Bounds().maxStringLength) {
    BENCODE_READ_FAILED(stream, kFn, "Illegal bencode string");
    return false;
  }
  char colon = 0;
  if (!stream.ReadByte(colon) || colon != ':') {
    BENCODE_READ_FAILED(stream, kFn, "Illegal bencode string");
    return false;
  }
  const size_t n = static_cast<size_t>(length);
  // All `n` bytes are asked for even when the value is then cut at a zero byte, so the next item
  // starts in the right place.
  const char* bytes = stream.ReadBytes(n);
  if (bytes == nullptr) {
    BENCODE_READ_FAILED(stream, kFn, "Illegal bencode string");
    return false;
  }
  // A text cut at its first zero byte holds none: the search is only for a written buffer.
  const void* zero = stream.MayHoldZero() ? std::memchr(bytes, 0, n) : nullptr;
  value.assign(bytes, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : n);
  return true;
}
