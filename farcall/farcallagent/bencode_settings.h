// CBencodeSettings: the settings inserter handed to the suite's modules during the host's settings
// callback; a checking front end over the agent's settings dictionary. Every refusal answers false,
// logs one line ('E') and leaves the dictionary as it was.
//
// Thread rule: used only on the thread of the settings callback, while the agent waits for it.
#ifndef FARCALL_FARCALLAGENT_BENCODE_SETTINGS_H
#define FARCALL_FARCALLAGENT_BENCODE_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "farcall/bencode_settings.h"

class CBencodeDictionary;

class CBencodeSettings : public IBencodeSettings {
 public:
  static constexpr size_t kMaxKeyLength = 256;     // bytes
  static constexpr size_t kMaxValueLength = 1024;  // bytes; a value must stay below it

  // `target` is weak: neither created, cleared nor destroyed here.
  explicit CBencodeSettings(CBencodeDictionary* target);
  ~CBencodeSettings() override;
  CBencodeSettings(const CBencodeSettings&) = delete;
  CBencodeSettings& operator=(const CBencodeSettings&) = delete;

  // Nothing leaves these: running out of memory answers false (logged when the log can be had).
  bool Insert(const char* key, const char* value, bool append) override;
  bool Insert(const char* key, int64_t value) override;

 private:
  bool InsertText(const char* key, const char* value, bool append);
  bool InsertNumber(const char* key, int64_t value);

  CBencodeDictionary* target_;  // weak
};

#endif
