// The component-status plug-in object: tells the host whether the feedback component is enabled
// (the configuration file does not disable it) and what it is called in the user's language.
// It shares nothing with the agent: every query reads the configuration file afresh.
//
// Thread rule: immutable after construction; each call makes its own parser and translator, so
// calls on different threads do not interfere.
#ifndef FARCALL_FARCALL_STATUS_H
#define FARCALL_FARCALL_STATUS_H

#include <cstdint>
#include <string>

#include "farcall/plugin.h"

class CFarcallStatus : public IComponentStatus {
 public:
  // The path of the configuration file under the common application-data folder.
  CFarcallStatus();
  ~CFarcallStatus() override = default;
  CFarcallStatus(const CFarcallStatus&) = delete;
  CFarcallStatus& operator=(const CFarcallStatus&) = delete;

  // True for the component-status identifier, version 1.
  bool IsInterfaceSupported(const char* identifier, int version) override;
  // `enabled` is true unless the configuration file parses and disables the service; always 0.
  int32_t GetComponentStatus(bool& enabled) override;
  // The display name in UTF-8; -3 with `size` set to the bytes needed (terminator included) when
  // `buffer` is null or `size` is smaller, the buffer then untouched.
  int32_t GetComponentName(char* buffer, uint32_t& size) override;

  // Stores into `enabled` whether the configuration file leaves the service on, when the file
  // parses; otherwise logs (missing 'W', unparsable 'E') and leaves `enabled` as it was.
  void LoadStatusFromConfigFile(bool& enabled);

  const std::wstring& ConfigurationFilePath() const { return configurationFilePath_; }

 private:
  std::wstring configurationFilePath_;
};

#endif
