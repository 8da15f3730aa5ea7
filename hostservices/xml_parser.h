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

namespace tl {

// parseFile / parseBuffer results besides 0.
constexpr uint32_t kErrXmlOpen = 0xFE0D0001;       // the file is missing or cannot be opened
constexpr uint32_t kErrXmlRead = 0xFE0D0002;       // reading the file failed (a directory, EIO)
constexpr uint32_t kErrXmlMalformed = 0xFE0D0003;  // not well-formed XML, or no root element
constexpr uint32_t kErrXmlEntity = 0xFE0D0004;     // an entity declaration or unknown entity
constexpr uint32_t kErrXmlNoMemory = 0xFE0D0005;   // the parser could not be created
constexpr uint32_t kErrXmlValidate = 0xFE0D0006;   // validation was asked for; it is not offered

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
