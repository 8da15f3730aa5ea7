#include "farcall/farcallpluginimp/farcall_status.h"

#include "farcall/store/data_directory.h"
#include "farcall/store/farcall_xml_mgr.h"
#include "farcall/store/feedback_configuration.h"
#include "farcall/farcallpluginimp/interface_table.h"
#include "hostservices/applog.h"
#include "hostservices/safe_string.h"
#include "hostservices/translator.h"
#include "hostservices/xml_parser.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"

// The same file that the agent reads.
CFarcallStatus::CFarcallStatus()
    : configurationFilePath_(farcall::FeedbackDataDirectory() + farcall::kConfigurationFileName) {}

bool CFarcallStatus::IsInterfaceSupported(const char* identifier, int version) {
  return farcall::IdentifierEquals(identifier, FARCALL_STATUS_INTERFACE) && version == 1;
}

void CFarcallStatus::LoadStatusFromConfigFile(bool& enabled) {
  static const char kFn[] = "CFarcallStatus::LoadStatusFromConfigFile";
  const std::string name = platform::WideToUtf8(configurationFilePath_);
  farcall::ConfigurationFiles files;
  files.administratorFile = farcall::AdministratorConfigurationFile();
  files.dataDirectoryFile = configurationFilePath_;
  // Whatever cannot be opened as a file (missing, unreadable, a directory, a FIFO) is a file that
  // does not exist for this object; only a file it can open is parsed.
  const platform::UniqueFd file(
      platform::OpenRegularFile(platform::WideToName(configurationFilePath_)));
  if (file.get() < 0 && files.administratorFile.empty()) {
    TL_LOG(kFn, 'W', "Config file \"%s\" not exist.", name.c_str());
    return;
  }
  if (file.get() < 0) files.dataDirectoryFile.clear();
  FarcallXmlMgr handler;
  farcall::ReadConfigurationFiles(files, handler);
  if (!files.dataDirectoryFile.empty() && files.dataDirectoryCode != 0) {
    TL_LOG_CODE(kFn, 'E', "XmlParser::parseFile", files.dataDirectoryCode, nullptr, "%s",
                name.c_str());
  }
  if (files.anyParsed) enabled = !handler.IsServiceDisabled();
}

int32_t CFarcallStatus::GetComponentStatus(bool& enabled) {
  enabled = true;
  try {
    LoadStatusFromConfigFile(enabled);
  } catch (...) {
    // Out of memory: nothing leaves through the host's virtual call; the default stands.
  }
  return 0;
}

int32_t CFarcallStatus::GetComponentName(char* buffer, uint32_t& size) {
  std::string name;
  try {
    const tl::UITranslator translate;
    const wchar_t* text = translate(tl::UITranslator::FarcallComponentName);
    if (text != nullptr) name = platform::WideToUtf8(text);
  } catch (...) {
    name.clear();  // out of memory: the empty name
  }
  const uint32_t needed = static_cast<uint32_t>(name.size()) + 1;
  if (buffer == nullptr || size < needed) {
    size = needed;
    return -3;
  }
  tl::safe_strlcpyA(buffer, name.c_str(), size);
  return 0;
}
