#include "farcall/store/feedback_configuration.h"

#include "hostservices/settings.h"
#include "hostservices/xml_parser.h"
#include "platform/text_conversion.h"

namespace farcall {

namespace {

// Parses `path` into `handler` on top of what it holds; a file that fails leaves it as it was.
uint32_t ParseOver(const std::wstring& path, FarcallXmlMgr& handler, bool& parsed) {
  FarcallXmlMgr attempt = handler;
  tl::XmlParser parser(&attempt);
  const uint32_t rc = parser.parseFile(path, false);
  if (rc == 0) {
    handler = attempt;
    parsed = true;
  }
  return rc;
}

}  // namespace

std::wstring AdministratorConfigurationFile() {
  return platform::NameToWide(tl::SettingOr(kAdministratorConfigurationSetting, ""));
}

void ReadConfigurationFiles(ConfigurationFiles& files, FarcallXmlMgr& handler) {
  files.anyParsed = false;
  if (!files.administratorFile.empty()) {
    files.administratorCode = ParseOver(files.administratorFile, handler, files.anyParsed);
  }
  files.dataDirectoryCode = ParseOver(files.dataDirectoryFile, handler, files.anyParsed);
}

}  // namespace farcall
