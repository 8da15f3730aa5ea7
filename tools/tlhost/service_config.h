// The service's configuration file under /etc: NAME=value lines, as its systemd unit reads them
// (EnvironmentFile=). tlhost status reads it to show the settings the service runs with.
#ifndef TLHOST_SERVICE_CONFIG_H
#define TLHOST_SERVICE_CONFIG_H

#include <map>
#include <string>

namespace tlhost {

enum class ServiceConfigState { kMissing, kUnreadable, kRead };

struct ServiceConfig {
  std::string path;
  ServiceConfigState state = ServiceConfigState::kMissing;
  std::string problem;  // why it cannot be read (kUnreadable)
  std::map<std::string, std::string> settings;
};

// Lines "NAME=value"; blank lines and lines starting with # or ; are skipped; a value in single
// or double quotes loses them; a line without "=" is ignored, as systemd ignores it.
std::map<std::string, std::string> ParseServiceConfigText(const std::string& text);
// The file at `path`; a missing file is no error (the built-in values hold).
ServiceConfig ReadServiceConfig(const std::string& path);

// The configuration file of the prefix tlhost is installed in (PREFIX/bin/tlhost): under /etc
// as GNUInstallDirs places it, /etc for the prefix /usr, /etc/opt/NAME for /opt/NAME and
// PREFIX/etc otherwise.
std::string ConfigFileForExecutable(const std::string& executable);

}  // namespace tlhost

#endif
