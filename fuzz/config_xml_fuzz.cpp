// Configuration files through XmlParser and FarcallXmlMgr: whatever the document holds, the parse
// answers one of its codes, element notices stay balanced, and an element's text arrives in one
// call (two texts in a row would mean a number such as 3600 was read in pieces), the empty text
// only for an element without character data or children ("<A/>").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "farcall/store/farcall_xml_mgr.h"
#include "hostservices/applog.h"
#include "hostservices/xml_parser.h"

namespace {

class DropSink : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord& /*record*/) override {}
};

class CheckingHandler : public FarcallXmlMgr {
 public:
  void startElement(const std::wstring& name) override {
    if (name.empty()) std::abort();
    ++depth_;
    ++elements_;
    lastWasText_ = false;
    justOpened_ = true;
    FarcallXmlMgr::startElement(name);
  }
  void endElement(const std::wstring& name) override {
    if (name.empty() || --depth_ < 0) std::abort();
    lastWasText_ = false;
    justOpened_ = false;
    FarcallXmlMgr::endElement(name);
  }
  void elementText(const std::wstring& text) override {
    // The empty text only for an element with neither character data nor a child ("<A/>").
    if ((text.empty() && !justOpened_) || lastWasText_ || depth_ <= 0) std::abort();
    lastWasText_ = true;
    justOpened_ = false;
    FarcallXmlMgr::elementText(text);
  }
  int depth() const { return depth_; }
  long elements() const { return elements_; }

 private:
  int depth_ = 0;
  long elements_ = 0;
  bool lastWasText_ = false;
  bool justOpened_ = false;  // no text and no child since the last start
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tl::CAppLog::SetSink(std::make_shared<DropSink>());
    return true;
  }();
  (void)quiet;
  CheckingHandler handler;
  tl::XmlParser parser(&handler);
  const uint32_t rc = parser.parseBuffer(reinterpret_cast<const char*>(data), size);
  if (rc == 0) {
    // A well-formed document has its root, opened and closed.
    if (handler.depth() != 0 || handler.elements() == 0) std::abort();
  } else if (rc != tl::kErrXmlMalformed && rc != tl::kErrXmlEntity) {
    std::abort();
  }
  return 0;
}
