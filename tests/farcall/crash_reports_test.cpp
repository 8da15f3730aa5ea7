// Crash reports from real dump files in a temporary directory: which dumps are sent, in which
// reports, the size limits, the settings entries, and how crash reports share the numbers and the
// payload with the collection cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode_settings.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallpluginimp/farcall_plugin.h"
#include "farcall/tl_utils.h"
#include "hostservices/clock.h"
#include "platform/dir_reader.h"
#include "platform/file_times.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/config_files.h"
#include "tests/farcall/report_files.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/https_test_server.h"
#include "tests/support/other_process_lock.h"
#include "tests/support/test_certs.h"

namespace {

using testsupport::kAgentStartMs;
using testsupport::ParseBencode;
using testsupport::ReadFile;
using testsupport::ReadReport;
using testsupport::WriteFile;

constexpr uint32_t kStart = kAgentStartMs / 1000;
constexpr size_t kLimit = 16777216;

using testsupport::Exists;

// The dump's bytes as a crash report carries them, decoded again.
std::string CrashDataOf(const testsupport::Report& report, const std::string& module) {
  CBencodeDictionary* crash = report.Quality("CrashReports");
  CBencodeDictionary* entry = nullptr;
  std::string text;
  if (crash == nullptr || !crash->Get(module, entry, false) || !entry->Get("CrashData", text)) {
    return "<none>";
  }
  std::string bytes;
  int length = 0;
  if (TLRuntime::Utils::Base64Decode(text, static_cast<int>(text.size()), bytes, length) != 0) {
    return "<not base64>";
  }
  return bytes.substr(0, static_cast<size_t>(length));
}

class CrashReportsTest : public testsupport::AgentTest {
 protected:
  CrashReportsTest() : AgentTest(400 * 86400) {}
  void SetUp() override {
    ASSERT_EQ(status_, 0u);
    ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(agent_));
    ASSERT_TRUE(platform::MakeDirectories(Dumps()));
  }
  std::string Dumps() const { return root_.path() + "/dumps"; }
  std::string Outbound() const { return DataDir() + "outbound/"; }
  CBencodeDictionary& Settings() { return CFarcallAgentTestPeer::SettingsDictionary(agent_); }
  std::string Dump(const std::string& name, const std::string& bytes) {
    WriteFile(Dumps() + "/" + name, bytes);
    return Dumps() + "/" + name;
  }
  // Moves the module's clock past the file system's time of `file`, so that the dump lies in the
  // module's past.
  void AfterCreationOf(const std::string& file, uint32_t seconds = 10) {
    int64_t created = 0;
    ASSERT_EQ(platform::GetFileCreationTime(file, created), 0);
    const uint64_t ms = (static_cast<uint64_t>(created) + seconds) * 1000;
    if (ms > tl::CurrentClock().NowMs()) testsupport::AdvanceClockTo(ms);
  }
  // A check of two dumps, one sent at once and one its module holds while the check runs.
  void CheckWithOneDumpHeld() {
    Settings().Set("TunnelModule", Dumps() + "/*.dmp");
    Dump("a.dmp", "sent at once");
    const std::string held = Dump("held.dmp", "held by its module");
    AfterCreationOf(held);
    testsupport::OtherProcessLock lock(held);
    ASSERT_TRUE(lock.Held());
    EXPECT_TRUE(agent_.CheckCrashDumps());
  }
  // Writes crash_report1.cef from a 3-byte dump; `base` receives the size of everything in it but
  // the dump's text.
  void WriteSmallReport(size_t& base) {
    Dump("small.dmp", "abc");
    ASSERT_TRUE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(Dumps() + "/small.dmp"),
                                                 "TunnelModule"));
    struct stat st {};
    ASSERT_EQ(stat((Outbound() + "crash_report1.cef").c_str(), &st), 0);
    base = static_cast<size_t>(st.st_size) - std::string("5:YWJj\n").size();
  }
  // Base64 in lines of 64 characters, each with its line feed.
  static size_t TextLength(size_t dump) { return (dump + 2) / 3 * 4 + (dump + 47) / 48; }
  // The report of a dump of `dump` bytes: the rest, and the text as a bencode string.
  static size_t ReportSize(size_t base, size_t dump) {
    const size_t text = TextLength(dump);
    return base + std::to_string(text).size() + 1 + text;
  }
  // The payload's text as it stands.
  std::string PayloadText() {
    CBencodeStream stream(L"", false);
    EXPECT_TRUE(agent_.Payload().Externalize(stream));
    return std::string(stream.Content());
  }
  // The names of the reports in the outbound directory, by number.
  std::vector<std::string> Reports() {
    std::vector<std::string> names;
    for (int n = 0; n <= 100; ++n) {
      for (const char* prefix : {"feedback_data", "crash_report"}) {
        const std::string name = prefix + std::to_string(n) + ".cef";
        if (Exists(Outbound() + name)) names.push_back(name);
      }
    }
    return names;
  }

  uint32_t status_ = 1;
  CFarcallAgent agent_{status_, nullptr};
};

TEST_F(CrashReportsTest, WithoutAnEarlierReportEveryMatchIsSentInAReportOfItsOwnInSearchOrder) {
  Dump("a.dmp", "first dump");
  Dump("b.dmp", std::string("second\0dump\xff", 12));
  Dump("notes.txt", "not a dump");
  ASSERT_TRUE(platform::MakeDirectories(Dumps() + "/matching.dmp"));  // a directory: skipped
  Settings().Set("TunnelModule", Dumps() + "/*.dmp");
  testsupport::AdvanceClockTo(kAgentStartMs + 1000 * 1000);
  EXPECT_TRUE(agent_.CheckCrashDumps());

  std::vector<std::string> order;  // the search's order is the listing's
  platform::DirReader reader;
  ASSERT_EQ(reader.Open(Dumps()), 0);
  for (std::string name; reader.Next(name);) {
    if (name == "a.dmp" || name == "b.dmp") order.push_back(name);
  }
  EXPECT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef", "crash_report2.cef"}));
  for (size_t i = 0; i < order.size(); ++i) {
    const testsupport::Report report =
        ReadReport(Outbound() + "crash_report" + std::to_string(i + 1) + ".cef");
    EXPECT_EQ(CrashDataOf(report, "TunnelModule"), ReadFile(Dumps() + "/" + order[i]));
  }
  EXPECT_EQ(agent_.HistoryMap().at("last_crash_report"), std::to_string(kStart + 1000));
  // In the file before anything is posted: a process killed now does not send them again.
  EXPECT_NE(ReadFile(DataDir() + "history")
                .find("\r\nlast_crash_report:" + std::to_string(kStart + 1000) + "\r\n"),
            std::string::npos);
}

TEST_F(CrashReportsTest, ADumpCreatedInTheSecondOfTheLastReportIsNotSent) {
  const std::string dump = Dump("a.dmp", "dump");
  int64_t created = 0;
  ASSERT_EQ(platform::GetFileCreationTime(dump, created), 0);
  Settings().Set("TunnelModule", Dumps() + "/a.dmp");
  AfterCreationOf(dump);
  CFarcallAgentTestPeer::SetHistoryValue(agent_, "last_crash_report", std::to_string(created));
  EXPECT_FALSE(agent_.CheckCrashDumps(Dumps() + "/a.dmp", "TunnelModule"));
  CFarcallAgentTestPeer::SetHistoryValue(agent_, "last_crash_report", std::to_string(created - 1));
  EXPECT_TRUE(agent_.CheckCrashDumps(Dumps() + "/a.dmp", "TunnelModule"));
}

TEST_F(CrashReportsTest, NoDumpIsSentWhoseReportCouldNotBePosted) {
  size_t base = 0;
  ASSERT_NO_FATAL_FAILURE(WriteSmallReport(base));
  const auto reportSize = [&](size_t dump) { return ReportSize(base, dump); };
  struct stat st {};
  size_t largest = 12000000;
  ASSERT_LE(reportSize(largest), kLimit);
  while (reportSize(largest + 1) <= kLimit) ++largest;

  const std::string fits = Dump("fits.dmp", std::string(largest, 'F'));
  ASSERT_TRUE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(fits), "TunnelModule"));
  ASSERT_EQ(stat((Outbound() + "crash_report2.cef").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), reportSize(largest));
  // Strings this long are beyond what the module's reader takes: the text is found by hand.
  const std::string text = ReadFile(Outbound() + "crash_report2.cef");
  const std::string key = "9:CrashData" + std::to_string(TextLength(largest)) + ":";
  const size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string base64 = text.substr(at + key.size(), TextLength(largest));
  std::string bytes;
  int length = 0;
  ASSERT_EQ(TLRuntime::Utils::Base64Decode(base64, static_cast<int>(base64.size()), bytes, length),
            0);
  EXPECT_TRUE(bytes.substr(0, static_cast<size_t>(length)) == std::string(largest, 'F'));

  for (size_t size : {largest + 1, kLimit}) {
    const std::string name = "big" + std::to_string(size) + ".dmp";
    Dump(name, std::string(size, 'B'));
    EXPECT_FALSE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(Dumps() + "/" + name),
                                                  "TunnelModule"));
    EXPECT_TRUE(log_.sink().Contains(
        'W', "Crash dump " + Dumps() + "/" + name + " (" + std::to_string(size) +
                 " bytes) is left out: its report would be " + std::to_string(reportSize(size)) +
                 " bytes, above the 16777216 that can be posted"));
  }
  Dump("over.dmp", std::string(kLimit + 1, 'O'));
  EXPECT_FALSE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(Dumps() + "/over.dmp"),
                                                "TunnelModule"));
  EXPECT_TRUE(log_.sink().Contains(
      'E', "Crash dump file size (16777217) exceeds maximum limit (16777216) \n"));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef", "crash_report2.cef"}));
  EXPECT_EQ(agent_.SequenceNumber(), 3u);
}

// The report holds the dump's base64 as a string value, made while the report is written: the same
// bytes as the payload written with that text as a string of its own. Sizes about base64's 3-byte
// groups, its 48-byte lines and the 49152 bytes read at a time; an empty dump has an empty text.
TEST_F(CrashReportsTest, AReportIsThePayloadWithTheDumpsBase64AsAString) {
  uint32_t number = 1;
  for (size_t size : {0, 1, 2, 3, 4, 47, 48, 49, 49151, 49152, 49153, 98305}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    const std::string dump = Dump("sized.dmp", bytes);
    ASSERT_TRUE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(dump), "TunnelModule"));
    std::string text;
    if (size > 0) {
      ASSERT_EQ(TLRuntime::Utils::Base64Encode(bytes, static_cast<int>(size), text), 0);
    }
    CBencodeDictionary* crash = nullptr;
    CBencodeDictionary* module = nullptr;
    ASSERT_TRUE(agent_.QualityData()->Get("CrashReports", crash, true));
    ASSERT_TRUE(crash->Get("TunnelModule", module, true));
    module->Set("CrashData", text);
    const std::string expected = PayloadText();  // its period as the report was written with
    agent_.QualityData()->Clear();
    EXPECT_TRUE(ReadFile(Outbound() + "crash_report" + std::to_string(number++) + ".cef") == expected)
        << "a dump of " << size << " bytes";
  }
}

// A dump that changes while it is read is not sent half: no file is written (nor left staged), the
// payload stays as it was, what it held so far going into the next report with the period it had.
TEST_F(CrashReportsTest, ADumpThatChangesWhileItIsReadWaitsForALaterCheck) {
  CBencodeDictionary* moduleData = nullptr;
  ASSERT_TRUE(agent_.QualityData()->Get("ModuleData", moduleData, true));
  moduleData->Set("FlowMonModule", std::string("gathered so far"));
  const std::string payload = PayloadText();
  const int64_t nextStart = testsupport::PayloadPeriod(agent_).second;  // the next report's start
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 60 * 1000);
  // A file whose size says 0 but which reads as more: what a dump still being written looks like.
  EXPECT_FALSE(agent_.SaveCrashReportToDataFile(L"/proc/self/status", "TunnelModule"));
  EXPECT_EQ(log_.sink().Count(
                'W', "Crash dump /proc/self/status changed while it was read (0 bytes, then 1); "
                     "left for a later check"),
            1u);
  EXPECT_TRUE(Reports().empty());
  for (const std::string& dir : {Outbound(), DataDir()}) {
    platform::DirReader reader;
    ASSERT_EQ(reader.Open(dir), 0);
    for (std::string name; reader.Next(name);) {
      EXPECT_EQ(name.find(".staging."), std::string::npos) << dir << name;
    }
  }
  EXPECT_TRUE(PayloadText() == payload);
  EXPECT_EQ(agent_.SequenceNumber(), 1u);
  // A dump its module holds locked is not read at all.
  const std::string held = Dump("held.dmp", "dump");
  {
    testsupport::OtherProcessLock lock(held);
    ASSERT_TRUE(lock.Held());
    EXPECT_FALSE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(held), "TunnelModule"));
    EXPECT_TRUE(log_.sink().Contains('W', "Can't open crash file " + held));
  }
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 60 * 1000);
  ASSERT_TRUE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(held), "TunnelModule"));
  const testsupport::Report report = ReadReport(Outbound() + "crash_report1.cef");
  EXPECT_EQ(CrashDataOf(report, "TunnelModule"), "dump");
  ASSERT_NE(report.Quality("ModuleData"), nullptr);
  EXPECT_EQ(*report.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d13:FlowMonModule15:gathered so fare"));
  EXPECT_EQ(report.start, nextStart);
}

TEST_F(CrashReportsTest, ALinkPlantedInADumpFolderIsNeverFollowed) {
  const std::string secret = root_.File("other-users-file");
  WriteFile(secret, "someone else's secret");
  ASSERT_EQ(symlink(secret.c_str(), (Dumps() + "/planted.dmp").c_str()), 0);
  Dump("real.dmp", "a real dump");
  Settings().Set("TunnelModule", Dumps() + "/*.dmp");
  testsupport::AdvanceClockTo(kAgentStartMs + 1000 * 1000);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  ASSERT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef"}));
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report1.cef"), "TunnelModule"),
            "a real dump");
}

// Nor a hard link put in a dump folder to a file of a user who neither runs the service nor owns
// the folder.
TEST_F(CrashReportsTest, AHardLinkToAThirdUsersFileInADumpFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  ASSERT_EQ(chown(Dumps().c_str(), 4343, 0), 0);
  const std::string secret = root_.File("other-users-file");
  WriteFile(secret, "someone else's secret");
  ASSERT_EQ(chown(secret.c_str(), 4242, 0), 0);
  ASSERT_EQ(link(secret.c_str(), (Dumps() + "/planted.dmp").c_str()), 0);
  const std::string own = root_.File("folder-owners-file");
  WriteFile(own, "the folder owner's dump");
  ASSERT_EQ(chown(own.c_str(), 4343, 0), 0);
  ASSERT_EQ(link(own.c_str(), (Dumps() + "/linked.dmp").c_str()), 0);
  Settings().Set("TunnelModule", Dumps() + "/*.dmp");
  testsupport::AdvanceClockTo(kAgentStartMs + 1000 * 1000);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  ASSERT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef"}));
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report1.cef"), "TunnelModule"),
            "the folder owner's dump");
  EXPECT_TRUE(log_.sink().Contains(
      'W', "Crash dump " + Dumps() + "/planted.dmp is refused: it is one of 2 hard links to a file "
           "of user 4242, who is neither this service's user nor its folder's owner"));
}

TEST_F(CrashReportsTest, SettingsEntriesOfEveryKind) {
  Dump("a.dmp", "a");
  Dump("b.dmp", "b");
  CBencodeList* patterns = nullptr;
  ASSERT_TRUE(Settings().Get("AccessMgrModule", patterns, true));
  patterns->Append(Dumps() + "/a.dmp");
  patterns->Append(int64_t{7});
  patterns->Append(Dumps() + "/b.dmp");
  Settings().Set("WebFilterModule", int64_t{1});
  CBencodeDictionary* dictionary = nullptr;
  ASSERT_TRUE(Settings().Get("FlowMonModule", dictionary, true));
  Dump("c.dmp", "c");
  std::string backslashed = Dumps() + "\\c.dmp";  // every separator a backslash
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  Settings().Set("RoamGuardModule", backslashed);
  Settings().Set("UiModule", std::string("no-separator*.dmp"));
  Settings().Set("UnlistedModule", Dumps() + "/*.dmp");  // not a module that reports crashes

  EXPECT_TRUE(agent_.CheckCrashDumps());
  EXPECT_EQ(log_.sink().Count('E', "Invalid bencode list content"), 1u);
  EXPECT_TRUE(log_.sink().Contains('E', "Unexpected content type (0) in settings dictionary"));
  EXPECT_TRUE(log_.sink().Contains('E', "Unexpected content type (3) in settings dictionary"));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef", "crash_report2.cef",
                                                  "crash_report3.cef"}));
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report1.cef"), "AccessMgrModule"), "a");
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report2.cef"), "AccessMgrModule"), "b");
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report3.cef"), "RoamGuardModule"), "c");
  EXPECT_FALSE(agent_.CheckCrashDumps("no-separator*.dmp", "UiModule"));
}

TEST_F(CrashReportsTest, ACrashReportBetweenCyclesTakesTheNextNumberAndTheDataGatheredSoFar) {
  CFarcallAgentTestPeer::SetSequenceNumber(agent_, 4);
  const std::string flowmon = root_.File("flowmon.ben");
  const std::string roam = root_.File("roam.ben");
  WriteFile(flowmon, "d1:fi1ee");
  WriteFile(roam, "d1:ri1ee");
  CFarcallAgentTestPeer::Announce(agent_, "FlowMonFarcallFile", flowmon);
  CFarcallAgentTestPeer::Announce(agent_, "RoamGuardFarcallFile", roam);
  Dump("a.dmp", "dump");
  Settings().Set("TunnelModule", Dumps() + "/a.dmp");
  {
    testsupport::OtherProcessLock lock(roam);
    testsupport::AdvanceClockTo(kAgentStartMs + 600 * 1000);
    agent_.OnTimerExpired(nullptr, CFarcallAgent::kCollectionTimerId);  // waits for roam
    EXPECT_TRUE(Exists(flowmon));  // read, but in no report yet
    testsupport::AdvanceClockTo(kAgentStartMs + 610 * 1000);
    agent_.OnTimerExpired(nullptr, CFarcallAgent::kCrashCheckTimerId);
  }
  EXPECT_FALSE(Exists(flowmon));
  CFarcallAgentTestPeer::RunTimersUntil(kAgentStartMs + 700 * 1000ull);  // the retry pass at 620

  EXPECT_EQ(Reports(), (std::vector<std::string>{"crash_report4.cef", "feedback_data5.cef"}));
  const testsupport::Report crash = ReadReport(Outbound() + "crash_report4.cef");
  ASSERT_NE(crash.level3, nullptr);
  EXPECT_EQ(*crash.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d13:FlowMonModuled1:fi1eee"));
  EXPECT_EQ(CrashDataOf(crash, "TunnelModule"), "dump");
  const testsupport::Report feedback = ReadReport(Outbound() + "feedback_data5.cef");
  ASSERT_NE(feedback.level3, nullptr);
  EXPECT_EQ(*feedback.Quality("ModuleData"),
            *ParseBencode<CBencodeDictionary>("d15:RoamGuardModuled1:ri1eee"));
  // The feedback report's period begins at the crash report.
  EXPECT_EQ(feedback.start, kStart + 610);
  EXPECT_FALSE(Exists(roam));
}

// Dumps skipped by a check (held by their module, or finding every number taken) are tried again by
// the later checks until they are sent, although the check reported other dumps; then never again.
TEST_F(CrashReportsTest, SkippedDumpsAreSentByALaterCheckWhateverElseTheCheckReported) {
  CheckWithOneDumpHeld();
  EXPECT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
  // Meanwhile every number fills: the dump waits again, and no waiting report of any kind goes.
  const auto slot = [this](int n) {
    return Outbound() + (n % 2 == 0 ? "feedback_data" : "crash_report") + std::to_string(n) + ".cef";
  };
  for (int n = 2; n <= 100; ++n) WriteFile(slot(n), "le");
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  EXPECT_TRUE(log_.sink().Contains(
      'W', "The outbound queue is full: all 100 numbers hold a waiting report; the new "
           "crash_report report waits, its data kept"));
  for (int n = 2; n <= 100; ++n) EXPECT_EQ(ReadFile(slot(n)), "le") << slot(n);

  for (int n = 2; n <= 100; ++n) unlink(slot(n).c_str());  // delivered
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  ASSERT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef", "crash_report2.cef"}));
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report2.cef"), "TunnelModule"),
            "held by its module");
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  EXPECT_EQ(Reports().size(), 2u);
}

// A dump its module held at a check is not forgotten by a restart: the next agent sends it, and
// the one the first check sent stays sent.
TEST_F(CrashReportsTest, ADumpSkippedAtACheckIsSentAfterARestart) {
  CheckWithOneDumpHeld();
  ASSERT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
  CFarcallAgentTestPeer::ReleaseDataDirectory(agent_);
  uint32_t status = 1;
  CFarcallAgent restarted(status, nullptr);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(restarted));
  CFarcallAgentTestPeer::SettingsDictionary(restarted).Set("TunnelModule", Dumps() + "/*.dmp");
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(restarted.CheckCrashDumps());
  ASSERT_EQ(Reports(), (std::vector<std::string>{"crash_report1.cef", "crash_report2.cef"}));
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report2.cef"), "TunnelModule"),
            "held by its module");
}

// The clock ran ahead while a check stored its time, then was set right: a dump written since is
// new all the same (the record of the dumps found decides, not the time), and one sent is never
// sent again however the clock steps.
TEST_F(CrashReportsTest, AClockStepEitherWayNeitherHidesANewDumpNorSendsOneAgain) {
  Settings().Set("TunnelModule", Dumps() + "/*.dmp");
  EXPECT_TRUE(agent_.CheckCrashDumps());  // nothing yet: the record of the dumps begins
  const std::string dump = Dump("a.dmp", "written after the clock was set right");
  AfterCreationOf(dump);
  const uint32_t now = static_cast<uint32_t>(tl::CurrentClock().NowMs() / 1000);
  CFarcallAgentTestPeer::SetHistoryValue(agent_, "last_crash_report",
                                         std::to_string(now + 365 * 86400));
  EXPECT_TRUE(agent_.CheckCrashDumps());
  ASSERT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
  CFarcallAgentTestPeer::SetHistoryValue(agent_, "last_crash_report", "1");  // stepped back
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  EXPECT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
}

// The clock was once set ahead and a check stored its time then: that time counts as now, once.
TEST_F(CrashReportsTest, AStoredTimeInTheFutureIsTakenAsNow) {
  Settings().Set("TunnelModule", Dumps() + "/*.dmp");
  const uint32_t now = static_cast<uint32_t>(tl::CurrentClock().NowMs() / 1000);
  const uint32_t ahead = now + 3650 * 86400;  // later than any dump of this test
  CFarcallAgentTestPeer::SetHistoryValue(agent_, "last_crash_report", std::to_string(ahead));
  Dump("a.dmp", "dump");
  EXPECT_TRUE(agent_.CheckCrashDumps());
  ASSERT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
  EXPECT_EQ(CrashDataOf(ReadReport(Outbound() + "crash_report1.cef"), "TunnelModule"), "dump");
  testsupport::AdvanceClockTo(tl::CurrentClock().NowMs() + 86400 * 1000ull);
  EXPECT_TRUE(agent_.CheckCrashDumps());
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(log_.sink().Count('W', "The last crash report time (" + std::to_string(ahead) +
                                       ") lies in the future; taken as now (" +
                                       std::to_string(now) + ")"),
            1u);
}

// The exact size is that of the report as written, with the period it is written with: a period
// start stored near 1970 is one digit where the written one has ten.
TEST_F(CrashReportsTest, AReportLargerThanCanBePostedIsNeverWritten) {
  size_t base = 0;
  ASSERT_NO_FATAL_FAILURE(WriteSmallReport(base));
  const auto reportSize = [&](size_t dump) { return ReportSize(base, dump); };
  size_t over = 12000000;  // the smallest dump whose report passes the limit
  while (reportSize(over) <= kLimit) ++over;
  auto& level2 = static_cast<CBencodeList&>(*agent_.Payload()[3]);
  ASSERT_TRUE(level2[0]->Set(int64_t{5}));
  const std::string dump = Dump("over.dmp", std::string(over, 'O'));
  EXPECT_FALSE(agent_.SaveCrashReportToDataFile(platform::Utf8ToWide(dump), "TunnelModule"));
  EXPECT_EQ(Reports(), std::vector<std::string>{"crash_report1.cef"});
  EXPECT_TRUE(log_.sink().Contains(
      'E', "Report " + Outbound() + "crash_report2.cef is not written: it would be " +
               std::to_string(reportSize(over)) + " bytes, above the 16777216 that can be posted"));
  EXPECT_EQ(testsupport::PayloadPeriod(agent_).first, 5);  // the period waits with the report
  EXPECT_EQ(agent_.SequenceNumber(), 2u);
}

class CrashReportsReceivedTest : public testsupport::AgentTest {
 protected:
  CrashReportsReceivedTest() : AgentTest(400 * 86400) {}
  testsupport::ScopedEnv ca_{"TL_CA_FILE", testsupport::SharedTestPki().caFile};
  testsupport::HttpsTestServer server_{testsupport::SharedTestPki().valid};
  testsupport::ScopedEnv feedback_{"TL_FEEDBACK_URL", server_.Url()};
  testsupport::ScopedEnv fallbackUrl_{"TL_FEEDBACK_FALLBACK_URL", server_.Url()};
  uint32_t status_ = 1;
  CFarcallAgent agent_{status_, nullptr};
};

// More new dumps than numbers: the check never makes one of its reports give way to another, it
// posts the queue between, and the receiver gets every dump once.
TEST_F(CrashReportsReceivedTest, MoreDumpsThanNumbersAllReachTheReceiver) {
  ASSERT_EQ(status_, 0u);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(agent_));
  const std::string dumps = root_.path() + "/dumps";
  ASSERT_TRUE(platform::MakeDirectories(dumps));
  std::vector<std::string> sent;
  for (int n = 0; n < 150; ++n) {
    sent.push_back("dump " + std::to_string(n));
    WriteFile(dumps + "/" + std::to_string(n) + ".dmp", sent.back());
  }
  CFarcallAgentTestPeer::SettingsDictionary(agent_).Set("UiModule", dumps + "/*.dmp");
  EXPECT_TRUE(agent_.CheckCrashDumps());

  std::vector<std::string> received;
  for (const std::string& body : server_.Bodies()) {
    ASSERT_EQ(body.rfind("data=", 0), 0u);
    const std::string path = root_.File("received.cef");
    WriteFile(path, body.substr(5));
    received.push_back(CrashDataOf(ReadReport(path), "UiModule"));
  }
  std::sort(sent.begin(), sent.end());
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(log_.sink().Contains('W', "The outbound queue is full: all 100 numbers hold a "
                                         "waiting report; the new crash_report report waits, "
                                         "its data kept"));
}

// The crash-check timer of a running service: only with crash reports included, every interval
// after the end of the last check. A module entry of the wrong type makes each check visible.
class CrashTimerTest : public testsupport::AgentTest {
 protected:
  CrashTimerTest() : AgentTest(3 * 86400) {}
  class WrongEntry : public ISettingsCallback {
   public:
    uint32_t GetSettingsCB(IBencodeSettings* settings) override {
      settings->Insert("TunnelModule", int64_t{1});
      return 0;
    }
  };
  std::vector<uint32_t> ChecksWhenRunWith(const std::string& include) {
    testsupport::WriteDataFile(
        DataDir() + "CustomerExperience_Feedback.xml",
        testsupport::FeedbackXml("<IncludeCrashReport>" + include + "</IncludeCrashReport>"));
    WrongEntry modules;
    uint32_t status = 1;
    CFarcallPlugin plugin(status);
    plugin.SetSettingsCallback(&modules);
    CFarcallAgent agent(status, &plugin);
    testsupport::BoundedThread service([&] { agent.Start(); });
    WaitForHorizon(3 * 86400);
    agent.Stop();
    service.Join("the service thread, after its stop");
    std::vector<uint32_t> times;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.message == "Unexpected content type (0) in settings dictionary") times.push_back(r.time);
    }
    return times;
  }
};

TEST_F(CrashTimerTest, RunsEveryIntervalWhenCrashReportsAreIncluded) {
  EXPECT_EQ(ChecksWhenRunWith("true"),
            (std::vector<uint32_t>{kStart + 600, kStart + 600 + 86400, kStart + 600 + 2 * 86400}));
}

TEST_F(CrashTimerTest, NeverRunsWhenCrashReportsAreExcluded) {
  EXPECT_TRUE(ChecksWhenRunWith("false").empty());
  EXPECT_TRUE(log_.sink().Contains('I', "Customer Experience Feedback module stopped"));
}

}  // namespace
