#include "hostservices/xml_parser.h"

#include <expat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "hostservices/applog.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"

namespace tl {
namespace {

constexpr char kFn[] = "XmlParser::parseFile";
constexpr size_t kChunkBytes = 64 * 1024;

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// One parse: the expat parser, the handler and the text gathered since the last element notice.
class Session {
 public:
  explicit Session(XmlMgr* handler) : handler_(handler) {}

  bool Create() {
    // No encoding forced: a document is read in the one its mark or declaration names (UTF-8,
    // UTF-16, ISO-8859-1, US-ASCII); the handler always gets UTF-8.
    parser_.reset(XML_ParserCreate(nullptr));
    if (!parser_) return false;
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Session::OnStart, &Session::OnEnd);
    XML_SetCharacterDataHandler(p, &Session::OnText);
    XML_SetProcessingInstructionHandler(p, &Session::OnInstruction);
    // Entity declarations are refused where they are read, before any reference can expand them;
    // an undeclared entity (possible when a DOCTYPE names an external subset that is never read)
    // is refused too rather than silently dropping its text.
    XML_SetEntityDeclHandler(p, &Session::OnEntityDecl);
    XML_SetSkippedEntityHandler(p, &Session::OnSkippedEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    return true;
  }

  // Feeds one piece; false once the document is known to be bad.
  bool Feed(const char* data, size_t size, bool last) {
    if (XML_Parse(parser_.get(), data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK) {
      return true;
    }
    return false;
  }

  uint32_t Failure(const char* what) const {
    XML_Parser p = parser_.get();
    if (entityRefused_) {
      TL_LOG(kFn, 'W', "%s: entity declarations and references are not accepted (line %lu)", what,
             static_cast<unsigned long>(XML_GetCurrentLineNumber(p)));
      return kErrXmlEntity;
    }
    TL_LOG(kFn, 'W', "%s: malformed XML at line %lu, column %lu: %s", what,
           static_cast<unsigned long>(XML_GetCurrentLineNumber(p)),
           static_cast<unsigned long>(XML_GetCurrentColumnNumber(p)),
           XML_ErrorString(XML_GetErrorCode(p)));
    return kErrXmlMalformed;
  }

 private:
  static Session& Of(void* user) { return *static_cast<Session*>(user); }

  void FlushText() {
    if (text_.empty()) return;
    const std::wstring wide = platform::Utf8ToWide(text_);
    text_.clear();
    handler_->elementText(wide);
  }

  static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
    Session& s = Of(user);
    s.FlushText();
    s.handler_->startElement(platform::Utf8ToWide(name));
    s.elementOpen_ = true;
  }
  static void XMLCALL OnEnd(void* user, const XML_Char* name) {
    Session& s = Of(user);
    // An element with no character data and no child element has the empty text: "<A/>" says
    // the value is empty, which a handler must be able to tell from no element at all.
    if (s.elementOpen_ && s.text_.empty()) s.handler_->elementText(std::wstring());
    s.FlushText();
    s.elementOpen_ = false;
    s.handler_->endElement(platform::Utf8ToWide(name));
  }
  static void XMLCALL OnText(void* user, const XML_Char* text, int length) {
    Of(user).text_.append(text, static_cast<size_t>(length));
  }
  // An instruction inside an element's text does not cut it: the text keeps gathering and
  // arrives whole after it.
  static void XMLCALL OnInstruction(void* user, const XML_Char* target, const XML_Char* data) {
    Of(user).handler_->processingInstruction(platform::Utf8ToWide(target),
                                             platform::Utf8ToWide(data));
  }
  static void XMLCALL OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    Of(user).Refuse();
  }
  static void XMLCALL OnSkippedEntity(void* user, const XML_Char*, int) { Of(user).Refuse(); }

  void Refuse() {
    entityRefused_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  XmlMgr* handler_;
  ExpatParser parser_;
  std::string text_;  // UTF-8, joined across expat's pieces
  bool elementOpen_ = false;  // an element started and nothing but text has come since
  bool entityRefused_ = false;
};

}  // namespace

XmlParser::XmlParser(XmlMgr* handler) : handler_(handler) {}

uint32_t XmlParser::parseFile(const std::wstring& path, bool validate) {
  const std::string name = platform::WideToName(path);
  // Open and read failures are told by the code alone; the caller logs them in its own words.
  if (validate) return kErrXmlValidate;
  const platform::UniqueFd file(platform::OpenRegularFile(name));
  if (file.get() < 0) return errno == EISDIR || errno == EINVAL ? kErrXmlRead : kErrXmlOpen;
  Session session(handler_);
  if (handler_ == nullptr || !session.Create()) return kErrXmlNoMemory;
  std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
  for (;;) {
    size_t n = 0;
    if (platform::ReadFully(file.get(), chunk.get(), kChunkBytes, n) != 0) return kErrXmlRead;
    const bool last = n < kChunkBytes;
    if (!session.Feed(chunk.get(), n, last)) {
      return session.Failure(platform::WideToUtf8(path).c_str());
    }
    if (last) return 0;
  }
}

uint32_t XmlParser::parseBuffer(const char* data, size_t size) {
  Session session(handler_);
  if (handler_ == nullptr || !session.Create()) return kErrXmlNoMemory;
  // Fed in chunks as a file would be, so text split across feeds is joined the same way.
  size_t done = 0;
  do {
    const size_t n = size - done < kChunkBytes ? size - done : kChunkBytes;
    const bool last = done + n == size;
    if (!session.Feed(data + done, n, last)) return session.Failure("(buffer)");
    done += n;
  } while (done < size);
  return 0;
}

}  // namespace tl
