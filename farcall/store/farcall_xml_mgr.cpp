#include "farcall/store/farcall_xml_mgr.h"

#include <cwctype>

#include "farcall/store/leading_number.h"
#include "platform/text_conversion.h"

namespace {

bool IsTrue(const std::wstring& text) {
  std::wstring lowered = text;
  for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lowered == L"true";
}

}  // namespace

void FarcallXmlMgr::startElement(const std::wstring& name) { element_ = name; }

void FarcallXmlMgr::endElement(const std::wstring& /*name*/) { element_.clear(); }

void FarcallXmlMgr::elementText(const std::wstring& text) {
  if (element_ == L"ServiceDisable") {
    disabled_ = IsTrue(text);
  } else if (element_ == L"IncludeCrashReport") {
    includeCrashReport_ = IsTrue(text);
  } else if (element_ == L"CustomerID") {
    customerId_ = platform::WideToUtf8(text);
  } else if (element_ == L"FeedbackInterval") {
    if (!text.empty()) feedbackInterval_ = LeadingInt32(text);
  } else if (element_ == L"CheckCrashInterval") {
    if (!text.empty()) checkCrashInterval_ = LeadingInt32(text);
  }
  // "Feedback" (the root) and every other element: nothing.
}

void FarcallXmlMgr::processingInstruction(const std::wstring& /*target*/,
                                          const std::wstring& /*data*/) {}
