#include "farcall/bencode/bencode_dictionary.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_read_depth.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text.h"
#include "farcall/bencode/bencode_token.h"
#include "hostservices/applog.h"

namespace {

// Keys, like strings, end at their first zero byte.
std::string_view KeyOf(const std::string& key) {
  // The result looks into the caller's string and must not outlive it; Set makes its own copy for
  // the entry.
  const void* zero = std::memchr(key.data(), 0, key.size());
  return zero == nullptr ? std::string_view(key)
                         : std::string_view(key.data(), static_cast<size_t>(
                                                            static_cast<const char*>(zero) - key.data()));
}

// The cases match those of NewValueFor, so the message names the type that was actually tried.
const char* ValueFailure(char identifier) {
  switch (identifier) {
    case 'd': return "Failed to internalize value of type dictionary";
    case 'i': return "Failed to internalize value of type integer";
    case 'l': return "Failed to internalize value of type list";
    default: return "Failed to internalize value of type string";
  }
}

}  // namespace

CBencodeDictionary::CBencodeDictionary(bool keepExisting)
    : CBencode(AsContainer{}, BencodeType::Dictionary), keepExisting_(keepExisting) {}

CBencodeDictionary::CBencodeDictionary(const std::wstring& path, int& status)
    : CBencode(AsContainer{}, BencodeType::Dictionary),
      stream_(std::make_unique<CBencodeStream>(path, false)),
      keepExisting_(false) {
  status = Load();
  if (status != kBencodeFileOk) {
    TL_LOG_CODE("CBencodeDictionary::CBencodeDictionary", 'E', "CBencodeDictionary::Load",
                static_cast<uint32_t>(status), "Bencode dictionary internalize failed", nullptr);
    Clear();
  }
}

CBencodeDictionary::~CBencodeDictionary() {
  if (!entries_.empty()) bencode::DestroyValuesOf(*this);
}

// The first entry whose key is not below `key`, which is also the place to insert it: with "a" and
// "c" held, "b" gives the entry of "c". Callers therefore still have to compare the key. The
// iterator holds only until entries_ changes.
std::vector<CBencodeDictionary::Entry>::iterator CBencodeDictionary::LowerBound(const std::string& key) {
  const std::string_view k = KeyOf(key);
  return std::lower_bound(entries_.begin(), entries_.end(), k,
                          [](const Entry& e, std::string_view v) { return std::string_view(e.key) < v; });
}

CBencodeDictionary::Entry* CBencodeDictionary::Find(const std::string& key) {
  const auto it = LowerBound(key);
  return it != entries_.end() && std::string_view(it->key) == KeyOf(key) ? &*it : nullptr;
}

void CBencodeDictionary::Clear() {
  if (!entries_.empty()) bencode::DestroyValuesOf(*this);  // in key order
}

bool CBencodeDictionary::operator==(const CBencode& other) const {
  if (other.Type() != BencodeType::Dictionary) return false;
  if (other.IsText()) return other == *this;  // it compares texts
  const auto* dictionary = dynamic_cast<const CBencodeDictionary*>(&other);
  if (dictionary == nullptr || dictionary->entries_.size() != entries_.size()) return false;
  // Both vectors are sorted, so equal dictionaries have equal keys at equal positions and one pass
  // is enough. A null value makes the two unequal.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& mine = entries_[i];
    const Entry& theirs = dictionary->entries_[i];
    if (mine.key != theirs.key || !mine.value || !theirs.value || !(*mine.value == *theirs.value)) {
      return false;
    }
  }
  return true;
}

// Takes ownership of `value`. A value already held under the key is destroyed, and pointers lent
// to it by Get dangle. A null `value` is stored as well, and Externalize then fails on it.
bool CBencodeDictionary::Set(const std::string& key, CBencode* value) {
  const auto it = LowerBound(key);
  if (it != entries_.end() && std::string_view(it->key) == KeyOf(key)) {
    // Storing the value already held under the key must not destroy it first.
    if (it->value.get() != value) it->value.reset(value);
    return true;
  }
  // Owned before anything is allocated, so an insertion that runs out of memory frees it.
  std::unique_ptr<CBencode> owned(value);
  // Nothing has changed entries_ since LowerBound, so `it` is still the right place and inserting
  // there keeps the order.
  entries_.insert(it, Entry{std::string(KeyOf(key)), std::move(owned)});
  return true;
}

bool CBencodeDictionary::Set(const std::string& key, const std::string& value) {
  return Set(key, new CBencode(value));
}

bool CBencodeDictionary::Set(const std::string& key, int64_t value) {
  return Set(key, new CBencode(value));
}

// A missing key counts as 0: adding 5 stores 5, and adding 3 after that gives 8. A value that is
// not an Integer, or a sum out of range, is refused by CBencode::Add and stays as it was.
bool CBencodeDictionary::Add(const std::string& key, int64_t delta) {
  Entry* entry = Find(key);
  if (entry == nullptr) return Set(key, new CBencode(delta));
  if (!entry->value) return false;
  return entry->value->Add(delta);
}

// The pointer is lent and the dictionary keeps ownership. `create` only helps when the key is
// missing: a value of another type is never replaced, and `value` becomes null. A missing key
// without `create` leaves `value` alone and logs nothing.
bool CBencodeDictionary::Get(const std::string& key, CBencodeDictionary*& value, bool create) {
  if (Entry* entry = Find(key)) {
    // A value kept as text also reports the type Dictionary, but the cast below needs a real
    // CBencodeDictionary, so it is turned into a tree first.
    if (entry->value && entry->value->IsText()) TreeOfText(entry->value);
    if (entry->value && entry->value->Type() == BencodeType::Dictionary) {
      if (auto* dictionary = dynamic_cast<CBencodeDictionary*>(entry->value.get())) {
        value = dictionary;
        return true;
      }
    }
    value = nullptr;
    TL_LOG("CBencodeDictionary::Get", 'E', "Dictionary item is not a dictionary");
    return false;
  }
  if (!create) return false;
  auto* dictionary = new CBencodeDictionary(true);
  Set(key, dictionary);
  // The object lives on the heap and only its owning pointer moves when entries_ grows, so later
  // insertions do not invalidate this pointer.
  value = dictionary;
  return true;
}

// Needs a non-null value whose IsText() is true, since the cast is unchecked. The old value is
// replaced only after its text has been read completely; otherwise it stays as text.
void CBencodeDictionary::TreeOfText(std::unique_ptr<CBencode>& value) {
  const std::string_view text = static_cast<const CBencodeText&>(*value).Text();
  std::unique_ptr<CBencodeDictionary> tree(new (std::nothrow) CBencodeDictionary(true));
  if (!tree) return;
  CBencodeStream stream(L"", false);
  stream.SetBounds(bencode::kOwnReportBounds);  // the text was checked against its own bounds
  stream.Assign(std::string(text));
  if (tree->Internalize(stream)) value = std::move(tree);
}

// Follows the same rules as the dictionary overload, without the text step, because only
// dictionaries are kept as text.
bool CBencodeDictionary::Get(const std::string& key, CBencodeList*& value, bool create) {
  if (Entry* entry = Find(key)) {
    if (entry->value && entry->value->Type() == BencodeType::List) {
      if (auto* list = dynamic_cast<CBencodeList*>(entry->value.get())) {
        value = list;
        return true;
      }
    }
    value = nullptr;
    TL_LOG("CBencodeDictionary::Get", 'E', "Dictionary item is not a list");
    return false;
  }
  if (!create) return false;
  auto* list = new CBencodeList(true);
  Set(key, list);
  value = list;
  return true;
}

bool CBencodeDictionary::Get(const std::string& key, std::string& value) {
  const Entry* entry = Find(key);
  if (entry == nullptr || !entry->value) return false;
  return entry->value->Get(value);
}

bool CBencodeDictionary::Get(const std::string& key, int64_t& value) {
  const Entry* entry = Find(key);
  if (entry == nullptr || !entry->value) return false;
  return entry->value->Get(value);
}

// A dictionary kept as text answers Dictionary here and is not turned into a tree.
bool CBencodeDictionary::GetType(const std::string& key, BencodeType& type) {
  const Entry* entry = Find(key);
  if (entry == nullptr || !entry->value) return false;
  type = entry->value->Type();
  return true;
}

bool CBencodeDictionary::Remove(const std::string& key) {
  const auto it = LowerBound(key);
  if (it == entries_.end() || std::string_view(it->key) != KeyOf(key)) return false;
  entries_.erase(it);
  return true;
}

std::unique_ptr<CBencode> CBencodeDictionary::Take(const std::string& key) {
  const auto it = LowerBound(key);
  if (it == entries_.end() || std::string_view(it->key) != KeyOf(key)) return nullptr;
  // The value is moved out before the erase, which would otherwise destroy it with its entry.
  std::unique_ptr<CBencode> value = std::move(it->value);
  entries_.erase(it);
  return value;
}

// The key "a" with the integer 1 becomes d1:ai1ee: the 'd', the key 1:a, the value i1e and the
// closing 'e'. On failure, what was already appended is not taken back here.
bool CBencodeDictionary::Externalize(CBencodeStream& stream) {
  static const char kFn[] = "CBencodeDictionary::Externalize";
  stream.WriteByte('d');
  if (!stream.Good()) {
    TL_LOG(kFn, 'E', "Failed to externalize dictionary type identifier");
    return false;
  }
  for (const Entry& entry : entries_) {
    if (!entry.value) {
      TL_LOG(kFn, 'E', "Dictionary item is NULL");
      return false;
    }
    bencode::WriteString(stream, entry.key.data(), entry.key.size());
    if (!stream.Good()) {
      TL_LOG(kFn, 'E', "Failed to externalize key string");
      return false;
    }
    if (!entry.value->Externalize(stream)) {
      TL_LOG(kFn, 'E', "Failed to externalize value");
      return false;
    }
  }
  stream.WriteByte('e');
  return stream.Good();
}

bool CBencodeDictionary::Internalize(CBencodeStream& stream) {
  static const char kFn[] = "CBencodeDictionary::Internalize";
  char c = 0;
  if (!stream.ReadByte(c)) {
    if (stream.AtEnd()) return true;  // no text at all: the dictionary stays as it is
    BENCODE_READ_FAILED(stream, kFn, "Failed to internalize dictionary type identifier");
    return false;
  }
  if (c != 'd') {
    BENCODE_READ_FAILED(stream, kFn, "Failed to internalize dictionary type identifier");
    return false;
  }
  const bencode::ReadDepthGuard depth(stream);
  if (depth.TooDeep()) {
    BENCODE_READ_FAILED(stream, kFn, bencode::kTooDeepMessage, depth.Limit());
    return false;
  }
  Clear();
  const bool ok = InternalizeEntries(stream);
  return ok;
}

bool CBencodeDictionary::InternalizeEntries(CBencodeStream& stream) {
  static const char kFn[] = "CBencodeDictionary::Internalize";
  // Keys usually arrive in order and are appended. From the first key out of order on, an index
  // over the keys finds repeats in logarithmic time and the entries are sorted at the end: a
  // hostile order costs n log n, never n squared.
  struct IndexLess {
    // Points to the vector and not to its elements, which move when it grows. The set holds
    // positions, so entries_ must not be reordered while the index is in use.
    const std::vector<Entry>* entries;
    bool operator()(size_t a, size_t b) const { return (*entries)[a].key < (*entries)[b].key; }
  };
  std::unique_ptr<std::set<size_t, IndexLess>> index;
  // Every exit goes through here, failures too, because LowerBound relies on sorted entries even
  // after a partial read.
  auto finish = [&](bool ok) {
    if (index) {
      std::sort(entries_.begin(), entries_.end(),
                [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    return ok;
  };
  auto dropPlaceholder = [&] {
    if (!index) return;
    // Erased from the index first: finding the position compares its key, which must still be in
    // entries_.
    index->erase(entries_.size() - 1);
    entries_.pop_back();
  };

  std::string key;
  char c = 0;
  for (;;) {
    if (stream.PeekByte(c) && c == 'e') {
      stream.ReadByte(c);
      return finish(stream.Good());
    }
    if (!CBencode::GetStringFromStream(stream, key)) {
      BENCODE_READ_FAILED(stream, kFn, "Failed to internalize key string");
      return finish(false);
    }
    bool repeated = false;
    // Without an index the last key is the largest, so comparing with it alone shows whether the
    // new key is in order, repeated or too small.
    if (!index && !entries_.empty() && !(entries_.back().key < key)) {
      if (entries_.back().key == key) {
        repeated = true;
      } else {
        index = std::make_unique<std::set<size_t, IndexLess>>(IndexLess{&entries_});
        // The keys so far are ascending, so each position belongs at the end and the hint saves
        // the search.
        for (size_t i = 0; i < entries_.size(); ++i) index->insert(index->end(), i);
      }
    }
    if (index && !repeated) {
      // A placeholder entry carries the key while its value is read.
      entries_.push_back(Entry{key, nullptr});
      // For keys c, a, c the index starts at "a" with position 0, and "a" joins as position 1. The
      // second "c" is pushed as position 2, found equal to position 0, and removed again as a
      // repeat.
      if (!index->insert(entries_.size() - 1).second) {
        entries_.pop_back();
        repeated = true;
      }
    }
    if (repeated) {
      BENCODE_READ_FAILED(stream, kFn, "Failed to internalize key string");
      return finish(false);
    }
    if (!stream.PeekByte(c)) {
      dropPlaceholder();
      BENCODE_READ_FAILED(stream, kFn, "Failed to internalize value type identifier");
      return finish(false);
    }
    std::unique_ptr<CBencode> value(NewValueFor(c));
    if (!value->Internalize(stream)) {
      dropPlaceholder();
      BENCODE_READ_FAILED(stream, kFn, "%s", ValueFailure(c));
      return finish(false);
    }
    if (index) {
      // Nested values fill their own containers, so the last entry here is still the placeholder
      // pushed for this key.
      entries_.back().value = std::move(value);
    } else {
      if (entries_.capacity() == 0) entries_.reserve(4);
      entries_.push_back(Entry{std::move(key), std::move(value)});
    }
  }
}

// Needs the stream that only the path constructor creates. An error from LoadStream is passed on
// unchanged, while text that does not parse answers kBencodeFileInvalid.
int CBencodeDictionary::Load() {
  if (!stream_) return kBencodeFileNoStream;
  if (const int rc = stream_->LoadStream(); rc != kBencodeFileOk) return rc;
  const bool ok = Internalize(*stream_);
  // The values hold their own bytes now; the text need not stay in memory beside them.
  stream_->Reset();
  return ok ? kBencodeFileOk : kBencodeFileInvalid;
}
