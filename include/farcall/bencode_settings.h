// The narrow interface through which the suite's modules insert their settings into the feedback
// agent's settings dictionary, during the host's settings callback. Modules call it through its
// virtual table, so the order of the operations is the interface.
#ifndef FARCALL_BENCODE_SETTINGS_H
#define FARCALL_BENCODE_SETTINGS_H

#include <cstdint>

class IBencodeSettings {
 public:
  // slot 0: a string under `key` (at most 256 bytes); `value` at most 1023 bytes. With `append`
  // set, the value is added to a list under the key (false when the key holds something else);
  // otherwise it replaces what the key held. True when the value is in the dictionary; a refusal
  // answers false and changes nothing. Valid only during the settings callback.
  virtual bool Insert(const char* key, const char* value, bool append) = 0;
  // slot 1: an integer under `key`, replacing what the key held.
  virtual bool Insert(const char* key, int64_t value) = 0;
  // slot 2
  virtual ~IBencodeSettings() = default;
};

#endif
