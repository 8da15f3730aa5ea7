#include "farcall/farcallagent/bencode_settings.h"

#include <cstring>
#include <string>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "hostservices/applog.h"

namespace {

// Sibling modules call across the plug-in boundary: nothing may leave it, out of memory included.
template <typename Body>
bool Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    // Logging may itself throw when memory is short. Guarded is noexcept, so an exception leaving
    // this handler would end the process through std::terminate; the log line is given up instead
    // and the caller still gets false.
    try {
      TL_LOG("CBencodeSettings::Insert", 'E', "Out of memory");
    } catch (...) {
    }
    return false;
  }
}

}  // namespace

CBencodeSettings::CBencodeSettings(CBencodeDictionary* target) : target_(target) {}

CBencodeSettings::~CBencodeSettings() = default;

bool CBencodeSettings::Insert(const char* key, const char* value, bool append) {
  return Guarded([&] { return InsertText(key, value, append); });
}

bool CBencodeSettings::Insert(const char* key, int64_t value) {
  return Guarded([&] { return InsertNumber(key, value); });
}

bool CBencodeSettings::InsertText(const char* key, const char* value, bool append) {
  static const char kFn[] = "CBencodeSettings::Insert";
  if (key == nullptr || value == nullptr || target_ == nullptr) {
    TL_LOG(kFn, 'E', "NULL parameter passed");
    return false;
  }
  // Counted only as far as the limit: a module's unterminated text is not walked to its end.
  if (strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) {
    TL_LOG(kFn, 'E', "Key size greater than maximum permitted limit (%d)",
           static_cast<int>(kMaxKeyLength));
    return false;
  }
  // Unlike a key, a value may not reach its limit: a key of 256 bytes passes, but a value passes
  // at 1023 and is refused at 1024. strnlen stops counting there, so 1024 means that many or more.
  if (strnlen(value, kMaxValueLength) >= kMaxValueLength) {
    TL_LOG(kFn, 'E', "Value string size greater than maximum permitted limit (%d)",
           static_cast<int>(kMaxValueLength));
    return false;
  }
  const std::string k(key);
  if (append) {
    CBencodeList* list = nullptr;
    if (!target_->Get(k, list, true)) {
      TL_LOG(kFn, 'E', "Failed to get CBencodeList instance with key (%s)", key);
      return false;
    }
    if (!list->Append(std::string(value))) {
      TL_LOG(kFn, 'E', "Failed to insert string into list");
      return false;
    }
    return true;
  }
  if (!target_->Set(k, std::string(value))) {
    TL_LOG(kFn, 'E', "Failed to insert string into dictionary");
    return false;
  }
  return true;
}

bool CBencodeSettings::InsertNumber(const char* key, int64_t value) {
  static const char kFn[] = "CBencodeSettings::Insert";
  if (key == nullptr || target_ == nullptr) {
    TL_LOG(kFn, 'E', "NULL parameter passed");
    return false;
  }
  if (strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) {
    // Exact text, inherited: log readers match it ("Keysize", unlike the line for a key below).
    TL_LOG(kFn, 'E', "Keysize greater than maximum permitted limit (%d)",
           static_cast<int>(kMaxKeyLength));
    return false;
  }
  if (!target_->Set(std::string(key), value)) {
    TL_LOG(kFn, 'E', "Failed to insert integer into dictionary");
    return false;
  }
  return true;
}
