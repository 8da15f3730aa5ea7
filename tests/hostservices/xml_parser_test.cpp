#include "hostservices/xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes every notice as one line, so a test compares the whole sequence.
class RecordingHandler : public tl::XmlMgr {
 public:
  void startElement(const std::wstring& name) override { Add("start " + Narrow(name)); }
  void endElement(const std::wstring& name) override { Add("end " + Narrow(name)); }
  void elementText(const std::wstring& text) override { Add("text [" + Narrow(text) + "]"); }
  void processingInstruction(const std::wstring& target, const std::wstring& data) override {
    Add("pi " + Narrow(target) + " " + Narrow(data));
  }
  std::vector<std::string> events;
  std::string All() const {
    std::string all;
    for (const std::string& e : events) all += e + "\n";
    return all;
  }

 private:
  static std::string Narrow(const std::wstring& w) { return platform::WideToUtf8(w); }
  void Add(std::string e) { events.push_back(std::move(e)); }
};

uint32_t ParseText(const std::string& xml, RecordingHandler& handler) {
  tl::XmlParser parser(&handler);
  return parser.parseBuffer(xml.data(), xml.size());
}

TEST(XmlParser, DeliversStartTextEndInDocumentOrderWithWholeTexts) {
  // References, CDATA, a comment and an instruction all split expat's character data; the handler
  // sees one text.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Feedback a=\"1\"><FeedbackInterval>3<?tl split?>6&#48;<!-- note --><![CDATA[0]]>"
      "</FeedbackInterval>"
      "<CustomerID>A&amp;B Z\xc3\xbcrich</CustomerID><Empty/><?tl hint?></Feedback>";
  RecordingHandler h;
  ASSERT_EQ(ParseText(xml, h), 0u);
  EXPECT_EQ(h.All(),
            "start Feedback\n"
            "start FeedbackInterval\npi tl split\ntext [3600]\nend FeedbackInterval\n"
            "start CustomerID\ntext [A&B Z\xc3\xbcrich]\nend CustomerID\n"
            "start Empty\ntext []\nend Empty\n"
            "pi tl hint\n"
            "end Feedback\n");
}

// An element without character data delivers the empty text, so a handler can tell "<A/>" from
// no element; one that holds only elements delivers none.
TEST(XmlParser, AnEmptyElementDeliversTheEmptyText) {
  RecordingHandler h;
  ASSERT_EQ(ParseText("<R><A/><B></B><C><!-- c --></C><D><E>x</E></D></R>", h), 0u);
  EXPECT_EQ(h.All(),
            "start R\n"
            "start A\ntext []\nend A\n"
            "start B\ntext []\nend B\n"
            "start C\ntext []\nend C\n"
            "start D\nstart E\ntext [x]\nend E\nend D\n"
            "end R\n");
}

TEST(XmlParser, TextAcrossTheReadChunkBoundaryArrivesInOneCall) {
  testsupport::TempDir dir;
  // The digits straddle the 64 KiB read size of parseFile.
  const std::string head = "<Feedback><!--";
  const std::string open = "--><FeedbackInterval>";
  std::string xml = head + std::string(65536 - head.size() - open.size() - 2, 'x') + open +
                    "3600</FeedbackInterval>\n  </Feedback>";
  testsupport::WriteFile(dir.File("c.xml"), xml);
  RecordingHandler h;
  tl::XmlParser parser(&h);
  ASSERT_EQ(parser.parseFile(platform::Utf8ToWide(dir.File("c.xml")), false), 0u);
  EXPECT_EQ(h.All(),
            "start Feedback\nstart FeedbackInterval\ntext [3600]\nend FeedbackInterval\n"
            "text [\n  ]\nend Feedback\n");
}

TEST(XmlParser, ReadsADocumentInTheEncodingItDeclaresOrMarks) {
  auto utf16le = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* name;
    std::string xml;
  } const cases[] = {
      {"utf-8", "<F>Z\xc3\xbcrich</F>"},
      {"utf-8 with a byte-order mark", "\xef\xbb\xbf<F>Z\xc3\xbcrich</F>"},
      {"declared latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><F>Z\xfcrich</F>"},
      {"utf-16 with a byte-order mark",
       "\xff\xfe" + utf16le("<F>Z") + "\xfc" + std::string(1, '\0') + utf16le("rich</F>")},
      {"utf-16 declared, no mark",
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><F>Z") + "\xfc" +
           std::string(1, '\0') + utf16le("rich</F>")},
  };
  for (const Case& c : cases) {
    RecordingHandler h;
    EXPECT_EQ(ParseText(c.xml, h), 0u) << c.name;
    EXPECT_EQ(h.All(), "start F\ntext [Z\xc3\xbcrich]\nend F\n") << c.name;
  }
}

TEST(XmlParser, RefusesBadFilesAndEntityDeclarationsWithTheirCodes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("secret"), "TOPSECRET");
  struct Case {
    const char* name;
    std::string xml;  // written to the file; empty name means no file at all
    uint32_t code;
  } const cases[] = {
      {"well-formed", "<Feedback><X>1</X></Feedback>", 0},
      {"plain doctype", "<!DOCTYPE Feedback [<!ELEMENT Feedback ANY>]><Feedback/>", 0},
      {"empty file", "", tl::kErrXmlMalformed},
      {"unclosed element", "<Feedback><X>1</Feedback>", tl::kErrXmlMalformed},
      {"text only", "hello", tl::kErrXmlMalformed},
      {"two roots", "<a/><b/>", tl::kErrXmlMalformed},
      {"internal entity", "<!DOCTYPE F [<!ENTITY e \"x\">]><F>&e;</F>", tl::kErrXmlEntity},
      {"billion laughs",
       "<!DOCTYPE F [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "]><F>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</F>",
       tl::kErrXmlEntity},
      {"external entity",
       "<!DOCTYPE F [<!ENTITY s SYSTEM \"file://" + dir.File("secret") + "\">]><F>&s;</F>",
       tl::kErrXmlEntity},
      {"parameter entity",
       "<!DOCTYPE F [<!ENTITY % p SYSTEM \"file://" + dir.File("secret") + "\"> %p;]><F/>",
       tl::kErrXmlEntity},
      {"undeclared entity behind an external subset",
       "<!DOCTYPE F SYSTEM \"file://" + dir.File("secret") + "\"><F>&s;</F>", tl::kErrXmlEntity},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    const std::string path = dir.File("case.xml");
    testsupport::WriteFile(path, c.xml);
    RecordingHandler h;
    tl::XmlParser parser(&h);
    EXPECT_EQ(parser.parseFile(platform::Utf8ToWide(path), false), c.code) << c.name;
    EXPECT_EQ(h.All().find("TOPSECRET"), std::string::npos) << c.name;
    // A refused document says why, for the administrator who wrote it.
    EXPECT_EQ(log.sink().Records().size(), c.code == 0 ? 0u : 1u) << c.name;
  }
}

TEST(XmlParser, MissingOrUnreadableFilesAndValidationRequestsAnswerCodes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("ok.xml"), "<a/>");
  RecordingHandler h;
  tl::XmlParser parser(&h);
  EXPECT_EQ(parser.parseFile(platform::Utf8ToWide(dir.File("none.xml")), false), tl::kErrXmlOpen);
  EXPECT_EQ(parser.parseFile(platform::Utf8ToWide(dir.path()), false), tl::kErrXmlRead);
  EXPECT_EQ(parser.parseFile(platform::Utf8ToWide(dir.File("ok.xml")), true), tl::kErrXmlValidate);
  EXPECT_TRUE(h.events.empty());
}

}  // namespace
