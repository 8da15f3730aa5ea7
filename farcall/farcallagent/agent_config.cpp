// The XML configuration file: disable switch, customer identifier, intervals, crash reports.
#include "farcall/bencode/bencode_limits.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/farcall_xml_mgr.h"
#include "farcall/store/feedback_configuration.h"
#include "hostservices/applog.h"
#include "hostservices/xml_parser.h"
#include "platform/text_conversion.h"

namespace {

// Bytes of UTF-8: the longest string a report may carry and its reader take back (a report of such
// an identifier is still far from the size that posting refuses).
constexpr size_t kMaxCustomerIdSize = static_cast<size_t>(bencode::kMaxStringLength);

}  // namespace

void CFarcallAgent::LoadSettingsFromXmlFile() {
  static const char kFn[] = "CFarcallAgent::LoadSettingsFromXmlFile";
  FarcallXmlMgr handler;
  farcall::ConfigurationFiles files;
  files.administratorFile = farcall::AdministratorConfigurationFile();
  files.dataDirectoryFile = store_.ConfigurationPath();
  farcall::ReadConfigurationFiles(files, handler);
  const bool named = !files.administratorFile.empty();
  if (named && files.administratorCode != 0) {
    TL_LOG_CODE(kFn, files.administratorCode == tl::kErrXmlOpen ? 'W' : 'E', "XmlParser::parseFile",
                files.administratorCode, nullptr, "%s (TL_FEEDBACK_CONFIG)",
                platform::WideToUtf8(files.administratorFile).c_str());
  }
  // With the administrator's file in force, the data directory's own is an optional refinement:
  // only one that does not parse is worth a line.
  if (files.dataDirectoryCode != 0 && (!named || files.dataDirectoryCode != tl::kErrXmlOpen)) {
    // A missing file is the usual case: the defaults of construction stay.
    // Exact importance: 'E' even for a configuration file never written; log readers expect it.
    TL_LOG_CODE(kFn, 'E', "XmlParser::parseFile", files.dataDirectoryCode, nullptr, "%s",
                platform::WideToUtf8(store_.ConfigurationPath()).c_str());
  }
  if (!files.anyParsed) return;
  serviceDisabled_ = handler.IsServiceDisabled();
  // Carried in every report: a text the report's reader would refuse is refused like an empty one.
  if (handler.CustomerId().size() > kMaxCustomerIdSize) {
    TL_LOG(kFn, 'W', "CustomerID of %zu bytes is longer than %zu; \"%s\" stays in force",
           handler.CustomerId().size(), kMaxCustomerIdSize, customerId_.c_str());
  } else if (!handler.CustomerId().empty()) {
    customerId_ = handler.CustomerId();
  }
  // Intervals are unsigned seconds: a negative text becomes a huge interval, which the timers
  // bound where it becomes a delay (timer_interval.h).
  if (handler.FeedbackInterval() != 0) {
    feedbackInterval_ = static_cast<uint32_t>(handler.FeedbackInterval());
  }
  if (handler.CheckCrashInterval() != 0) {
    crashCheckInterval_ = static_cast<uint32_t>(handler.CheckCrashInterval());
  }
  crashReportsEnabled_ = handler.IncludeCrashReport();
}
