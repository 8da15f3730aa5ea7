// The host library's XML reader: a SAX parser over libexpat that hands a handler (an XmlMgr) the
// document's element starts, texts and element ends in document order.
//
// Text is delivered whole: expat hands character data in pieces (at buffer boundaries, around
// entity and character references, across CDATA sections, comments and instructions), and the
// parser joins them, so an element's text reaches the handler in one call, just before the next
// element start or end (an instruction inside the text is told first). Whitespace is passed on
// as it stands; an element without character data or child elements ("<A/>", "<A></A>") gets
// the empty text, one holding only child elements gets no text call of its own.
//
// Nothing outside the document is ever read: no external DTD or entity is loaded, and a document
// that declares entities (the road to entity-expansion attacks) or refers to one it does not
// declare is refused with kErrXmlEntity before any expansion takes place. A plain DOCTYPE, with
// or without element and attribute declarations, is accepted.
//
// A document is read in the encoding that its byte-order mark or XML declaration names (UTF-8
// by default; UTF-16, ISO-8859-1, US-ASCII); texts and names reach the handler as wide strings.
//
// Thread rule: a parser and its handler belong to one thread; separate parsers are independent.
#ifndef HOSTSERVICES_XML_PARSER_H
#define HOSTSERVICES_XML_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostservices/status_names.h"

namespace tl {

// parseFile / parseBuffer results besides 0: X(constant, value, name).
#define TL_XML_STATUS_CODES(X)                                                                     \
  X(kErrXmlOpen, 0xFE0D0001, "XML file cannot be opened") /* missing, or it will not open */       \
  X(kErrXmlRead, 0xFE0D0002, "XML file cannot be read") /* reading failed (a directory, EIO) */    \
  X(kErrXmlMalformed, 0xFE0D0003, "XML not well-formed") /* or no root element */                  \
  X(kErrXmlEntity, 0xFE0D0004, "XML entity refused") /* an entity declaration or unknown entity */ \
  X(kErrXmlNoMemory, 0xFE0D0005, "XML parser out of memory") /* the parser could not be created */ \
  X(kErrXmlValidate, 0xFE0D0006, "XML validation not offered") /* validation was asked for */
TL_XML_STATUS_CODES(TL_STATUS_CONSTANT)
inline constexpr StatusName kXmlStatusNames[] = {TL_XML_STATUS_CODES(TL_STATUS_NAME)};

// The handler's side. Operations in slot order after the destructor.
class XmlMgr {
 public:
  virtual ~XmlMgr() = default;
  virtual void startElement(const std::wstring& name) = 0;
  virtual void endElement(const std::wstring& name) = 0;
  // The whole character content between two element notices.
  virtual void elementText(const std::wstring& text) = 0;
  // A processing instruction <?target data?>.
  virtual void processingInstruction(const std::wstring& target, const std::wstring& data) = 0;
};

class XmlParser {
 public:
  // `handler` is weak and must outlive the parser's calls.
  explicit XmlParser(XmlMgr* handler);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Parses the file; 0 on success, otherwise one of the codes above. `validate` must be false:
  // the parser loads no DTD, so it cannot validate against one. A malformed document is logged
  // ('W') with its line, column and expat's reason; the handler may have seen its first part.
  uint32_t parseFile(const std::wstring& path, bool validate);
  // The same over a document in memory (tests, fuzzing).
  uint32_t parseBuffer(const char* data, size_t size);

 private:
  XmlMgr* handler_;
};

}  // namespace tl

#endif
