// FarcallXmlMgr: the handler that reads the feedback configuration file
// "CustomerExperience_Feedback.xml". The agent (LoadSettingsFromXmlFile) and the component-status
// object both read the file through it.
//
// Elements, wherever they stand, compared case-sensitively:
//   ServiceDisable      "true" in any letter case disables the service; anything else enables it
//   IncludeCrashReport  "true" in any letter case includes crash reports; anything else excludes
//   CustomerID          the customer identifier, in UTF-8 (may be empty)
//   FeedbackInterval    seconds, read as _wtoi reads them; an empty text changes nothing
//   CheckCrashInterval  the same
// A later occurrence of an element overrides an earlier one; other elements are ignored.
#ifndef FARCALL_FARCALL_XML_MGR_H
#define FARCALL_FARCALL_XML_MGR_H

#include <cstdint>
#include <string>

#include "hostservices/xml_parser.h"

class FarcallXmlMgr : public tl::XmlMgr {
 public:
  FarcallXmlMgr() = default;
  ~FarcallXmlMgr() override = default;

  void startElement(const std::wstring& name) override;
  void endElement(const std::wstring& name) override;
  void elementText(const std::wstring& text) override;
  void processingInstruction(const std::wstring& target, const std::wstring& data) override;

  bool IsServiceDisabled() const { return disabled_; }
  bool IncludeCrashReport() const { return includeCrashReport_; }
  const std::string& CustomerId() const { return customerId_; }
  // 0 when the file does not set them (or sets 0, or text that is no number).
  int FeedbackInterval() const { return feedbackInterval_; }
  int CheckCrashInterval() const { return checkCrashInterval_; }

 private:
  std::wstring element_;  // the element being read; empty between elements
  std::string customerId_;
  bool disabled_ = false;
  bool includeCrashReport_ = true;
  int feedbackInterval_ = 0;
  int checkCrashInterval_ = 0;
};

#endif
