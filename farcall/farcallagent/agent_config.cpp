// The XML configuration file: disable switch, customer identifier, intervals, crash reports.
#include "farcall/bencode/bencode_limits.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/farcall_xml_mgr.h"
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
  tl::XmlParser parser(&handler);
  const uint32_t rc = parser.parseFile(store_.ConfigurationPath(), false);
  if (rc != 0) {
    // A missing file is the usual case: the defaults of construction stay.
    // Exact importance: 'E' even for a configuration file never written; log readers expect it.
    TL_LOG_CODE(kFn, 'E', "XmlParser::parseFile", rc, nullptr, "%s",
                platform::WideToUtf8(store_.ConfigurationPath()).c_str());
    return;
  }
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
