// A record read back from its line is the record written, whatever its texts hold; no other line
// passes for a record.
#include "hostservices/log_record_codec.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Each record is encoded, decoded and compared with the one written. time, importance, function,
// file, line, hasCode and code have no expectation of their own: a loss there shows only through
// the formatted text.
TEST(LogRecordCodecTest, EveryFieldSurvivesTheLine) {
  tl::LogRecord plain;
  plain.time = 1767225600;
  plain.importance = 'W';
  plain.function = "CFarcallAgent::ScanAndPostFile";
  plain.file = "agent_posting.cpp";
  plain.line = 248;
  plain.message = "Can't remove x";
  tl::LogRecord awkward = plain;
  // Holds a backslash followed by the letter n and, later, a real line break: unless backslashes
  // are escaped too, the two would read back alike. The last character is a lone backslash.
  awkward.message = "tab\there\\n not a break\nreal break\r\\";
  awkward.hasCode = true;
  awkward.operation = "op\twith tab";
  awkward.code = 0xFE9D0011;
  awkward.messageId = 6300;
  // 2^40 does not fit in 32 bits: a size narrowed on the way would read back as 0.
  awkward.event = tl::Event(tl::LogEvent::kRefused, "/d/out/feedback_data\t1.cef", 1ull << 40, 413);
  tl::LogRecord systemError = plain;
  systemError.hasCode = true;
  systemError.codeIsErrno = true;
  systemError.operation = "write";
  systemError.code = 28;
  for (const tl::LogRecord& written : {plain, awkward, systemError}) {
    const std::string line = tl::EncodeLogRecord(written);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    tl::LogRecord read;
    ASSERT_TRUE(tl::DecodeLogRecord(line, read)) << line;
    EXPECT_EQ(tl::FormatLogRecord(read), tl::FormatLogRecord(written));
    EXPECT_EQ(read.messageId, written.messageId);
    EXPECT_EQ(read.event.kind, written.event.kind);
    EXPECT_EQ(read.event.report, written.event.report);
    EXPECT_EQ(read.event.reportSize, written.event.reportSize);
    EXPECT_EQ(read.event.httpStatus, written.event.httpStatus);
    EXPECT_EQ(read.message, written.message);
    EXPECT_EQ(read.operation, written.operation);
    EXPECT_EQ(read.codeIsErrno, written.codeIsErrno);
  }
}

TEST(LogRecordCodecTest, OtherLinesAreNoRecords) {
  tl::LogRecord r;
  r.message = "m";
  const std::string good = tl::EncodeLogRecord(r);
  r.event.kind = tl::LogEvent::kHeld;
  std::string unknownEvent = tl::EncodeLogRecord(r);
  // Swaps only the name between its two tabs, so the line keeps its number of fields and fails for
  // the unknown name alone.
  unknownEvent.replace(unknownEvent.find("\theld\t"), 6, "\tburnt\t");
  for (const std::string& line :
       {std::string("2026-01-01T00:00:00Z I f a.cpp:1 text"), std::string(), good + "\tmore",
        good.substr(0, good.size() - 2), good + "\\", good + "\\x", unknownEvent}) {
    tl::LogRecord read;
    EXPECT_FALSE(tl::DecodeLogRecord(line, read)) << line;
  }
  // The unaltered line still decodes, so the refusals above come from the changes made to it.
  tl::LogRecord read;
  EXPECT_TRUE(tl::DecodeLogRecord(good, read));
}

TEST(LogRecordCodecTest, EveryEventKindHasItsOwnNameThatReadsBack) {
  std::set<std::string> names;
  for (auto kind = static_cast<int>(tl::LogEvent::kDelivered);
       kind <= static_cast<int>(tl::LogEvent::kDisabled); ++kind) {
    const std::string name = tl::LogEventName(static_cast<tl::LogEvent>(kind));
    EXPECT_TRUE(names.insert(name).second) << name;
    tl::LogEvent read = tl::LogEvent::kNone;
    ASSERT_TRUE(tl::LogEventFromName(name, read)) << kind;
    EXPECT_EQ(static_cast<int>(read), kind);
  }
  EXPECT_EQ(names.count(""), 0u);
  tl::LogEvent read = tl::LogEvent::kHeld;
  EXPECT_FALSE(tl::LogEventFromName("", read));
}

}  // namespace
