/*
 * Captures what the logging macros emit, then checks both the stored record fields and the text
 * formatted from them. Each test installs its capture before it logs and reads the records back
 * from the capture's sink in the order they were logged. A record keeps message, operation and
 * code apart; the formatters join them, so escapes and error words appear only in formatted text.
 */
#include "hostservices/applog.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "hostservices/clock.h"
#include "hostservices/message_table.h"

namespace {

TEST(AppLog, DebugMessageRecordsPositionImportanceAndText) {
  // Set before logging, because the formatted line begins with the record's time.
  tl::ScopedVirtualClock clock(1766424600000ULL);  // 2025-12-22T17:30:00Z
  tl::ScopedLogCapture capture;
  TL_LOG("CFarcallAgent::Start", 'W', "value %d of %s", 7, "seven");
  const auto records = capture.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].importance, 'W');
  EXPECT_EQ(records[0].function, "CFarcallAgent::Start");
  EXPECT_EQ(records[0].file, "applog_test.cpp");
  EXPECT_EQ(records[0].message, "value 7 of seven");
  EXPECT_FALSE(records[0].hasCode);
  // The line number comes from the record itself, so edits that move the macro call do not break
  // the comparison.
  EXPECT_EQ(tl::FormatLogRecord(records[0]),
            "2025-12-22T17:30:00Z W CFarcallAgent::Start applog_test.cpp:" +
                std::to_string(records[0].line) + " value 7 of seven");
}

TEST(AppLog, ReturnCodeFormNamesOperationAndHexCode) {
  tl::ScopedLogCapture capture;
  TL_LOG_CODE("CFarcallAgent::Start", 'E', "CTimer", 0xFE01000Cu, "Far Call", nullptr);
  // The text arrives either ready-made or as a format with arguments, with null in the unused
  // place. Here the format is used, and 86400 replaces %d.
  TL_LOG_CODE("CFarcallAgent::Start", 'W', "CTimerList::TimeToExpired", 1u, nullptr,
              "Defaulting to %d ms event wait", 86400);
  const auto records = capture.sink().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Far Call");
  EXPECT_EQ(records[0].operation, "CTimer");
  EXPECT_EQ(records[0].code, 0xFE01000Cu);
  EXPECT_NE(tl::FormatLogRecord(records[0]).find("[CTimer -> 0xFE01000C]"), std::string::npos);
  EXPECT_EQ(records[1].message, "Defaulting to 86400 ms event wait");
}

// A system error number is said in words beside its code; the message itself stays as given, and
// neither another code nor a success gains words.
TEST(AppLog, ASystemErrorIsAlsoSaidInWords) {
  tl::ScopedLogCapture capture;
  TL_LOG_ERRNO("f", 'E', "write", ENOSPC, "WriteFile function failed", nullptr);
  TL_LOG_ERRNO("f", 'E', "read", 0, "File read failed", nullptr);
  // 28 is ENOSPC on Linux, so this record has the same code as the first; only the macro used
  // decides whether words are added.
  TL_LOG_CODE("f", 'E', "CTimer", 28u, "Far Call", nullptr);
  const auto records = capture.sink().Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "WriteFile function failed");
  EXPECT_EQ(records[0].code, 28u);
  EXPECT_EQ(tl::FormatLogMessage(records[0]),
            "WriteFile function failed [write -> 0x0000001C: No space left on device]");
  EXPECT_EQ(tl::FormatLogMessage(records[1]), "File read failed [read -> 0x00000000]");
  EXPECT_EQ(tl::FormatLogMessage(records[2]), "Far Call [CTimer -> 0x0000001C]");
}

TEST(AppLog, AFormattedRecordStaysOneLineWhateverTheMessageHolds) {
  tl::ScopedLogCapture capture;
  TL_LOG("f", 'E', "Can't remove %s", "a\n2026-01-01T00:00:00Z I forged\r\t\x01\x7f");
  // A line feed in the operation name must be escaped too, and both text arguments may be null.
  TL_LOG_CODE("f", 'E', "op\n", 1u, nullptr, nullptr);
  const auto records = capture.sink().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Can't remove a\n2026-01-01T00:00:00Z I forged\r\t\x01\x7f");
  const std::string line = tl::FormatLogRecord(records[0]);
  // Compares from the message onward, since the time and position before it vary. Control
  // characters become visible escapes: 0x7F turns into a backslash, x and 7F.
  EXPECT_EQ(line.substr(line.find("Can't")),
            "Can't remove a\\n2026-01-01T00:00:00Z I forged\\r\\t\\x01\\x7F");
  EXPECT_EQ(tl::FormatLogRecord(records[1]).find('\n'), std::string::npos);
}

TEST(AppLog, LongMessagesAreKeptWhole) {
  tl::ScopedLogCapture capture;
  const std::string long_text(5000, 'x');
  TL_LOG("f", 'I', "%s", long_text.c_str());
  EXPECT_EQ(capture.sink().Records().at(0).message, long_text);
}

TEST(AppLog, MessageTableHoldsTheStartupEvent) {
  tl::ScopedLogCapture capture;
  // The text is looked up by message id, and the arguments fill it in. Only two of them are
  // searched for below, so the wording may change, but the id must stay 6300.
  tl::CAppLog::LogMessage(tl::kMsgFeedbackStarted, "Enabled", "abc", "release",
                          "https://127.0.0.1:1", "No", 86400u, 2592000u, 1u);
  const auto records = capture.sink().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].messageId, 6300u);
  EXPECT_NE(records[0].message.find("Enabled"), std::string::npos);
  EXPECT_NE(records[0].message.find("2592000"), std::string::npos);
}

}  // namespace
