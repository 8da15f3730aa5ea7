// The module data writer: what it writes is read back whole by the agent's own reader and reaches
// a report; what the reader would refuse is refused when it is added; the file is replaced whole
// under the lock the agent honours, whenever the writer dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/module_data_writer.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/report_files.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/other_process_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using Container = CModuleDataWriter::Container;
using testsupport::ParseBencode;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr Container kTop = CModuleDataWriter::kTopLevel;
const std::string kMaxString(524288, 's');

// A tree of every kind: integers at both ends of their range, strings, nested dictionaries and
// lists holding each kind.
void BuildSample(CModuleDataWriter& data) {
  Container usage = 0, recent = 0, session = 0, nested = 0;
  ASSERT_EQ(data.SetInteger(kTop, "Launches", 3), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetInteger(kTop, "Min", std::numeric_limits<int64_t>::min()), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetInteger(kTop, "Max", std::numeric_limits<int64_t>::max()), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetString(kTop, "Empty", ""), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetDictionary(kTop, "Usage", usage), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetString(usage, "Mode", "split"), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetList(usage, "Recent", recent), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.AppendString(recent, "connect"), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.AppendInteger(recent, -5), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.AppendDictionary(recent, session), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetInteger(session, "Seconds", 42), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.AppendList(recent, nested), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.AppendString(nested, "inner"), TL_STATUS_SUCCESS);
}

std::string SampleText() {
  return "d5:Empty0:8:Launchesi3e3:Maxi9223372036854775807e3:Mini-9223372036854775808e"
         "5:Usaged4:Mode5:split6:Recentl7:connecti-5ed7:Secondsi42eel5:innereeee";
}

// The file as the agent's reader loads it: its status and, when 0, its text written again.
std::pair<int, std::string> LoadAsTheAgentDoes(const std::string& path) {
  int status = 1;
  CBencodeDictionary loaded(platform::NameToWide(path), status);
  CBencodeStream text(L"", false);
  loaded.Externalize(text);
  return {status, std::string(text.Content())};
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ModuleDataWriterTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(ModuleDataWriterTest, WhatItWritesTheAgentsReaderLoadsWholeReadableByTheGroup) {
  const mode_t previous = umask(077);  // the group must read it whatever the module's umask
  CModuleDataWriter data;
  BuildSample(data);
  const std::string path = dir_.File("flowmon.ben");
  int error = -1;
  EXPECT_EQ(data.WriteFile(path, &error), TL_STATUS_SUCCESS);
  umask(previous);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFile(path), SampleText());
  EXPECT_EQ(LoadAsTheAgentDoes(path), std::make_pair(0, SampleText()));
  EXPECT_EQ(testsupport::ModeOf(path), 0640u);
  // Written again, the same content replaces the file; no staging file stays beside it.
  EXPECT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"flowmon.ben"});
}

TEST_F(ModuleDataWriterTest, RefusesWhatTheAgentsReaderWouldRefuseAndKeepsWhatWasBuilt) {
  CModuleDataWriter data;
  Container list = 0;
  ASSERT_EQ(data.SetInteger(kTop, "Taken", 1), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.SetList(kTop, "List", list), TL_STATUS_SUCCESS);
  const std::string zero("a\0b", 3);
  Container added = 77;
  struct Case {
    const char* what;
    TL_STATUSCODE result;
  };
  const Case cases[] = {
      {"a key twice", data.SetString(kTop, "Taken", "again")},
      {"a key twice, as a container", data.SetDictionary(kTop, "List", added)},
      {"a string above 524288 bytes", data.SetString(kTop, "Long", kMaxString + "s")},
      {"a key above 524288 bytes", data.SetInteger(kTop, kMaxString + "k", 1)},
      {"a list item above 524288 bytes", data.AppendString(list, kMaxString + "s")},
      {"a zero byte in a string", data.SetString(kTop, "Zero", zero)},
      {"a zero byte in a key", data.SetInteger(kTop, zero, 1)},
      {"a zero byte in a list item", data.AppendString(list, zero)},
      {"a dictionary entry into a list", data.SetInteger(list, "Key", 1)},
      {"a list item into a dictionary", data.AppendInteger(kTop, 1)},
      {"a handle never handed out", data.SetInteger(99, "Key", 1)},
      {"a container under a handle never handed out", data.AppendList(99, added)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, TL_STATUS_INVALID_ARGUMENT) << c.what;
  EXPECT_EQ(added, 77u);
  // At the bounds themselves everything is taken.
  EXPECT_EQ(data.SetString(kTop, "Longest", kMaxString), TL_STATUS_SUCCESS);
  EXPECT_EQ(data.AppendString(list, kMaxString), TL_STATUS_SUCCESS);

  const std::string path = dir_.File("data.ben");
  ASSERT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);
  EXPECT_EQ(LoadAsTheAgentDoes(path),
            std::make_pair(0, "d4:Listl524288:" + kMaxString + "e7:Longest524288:" + kMaxString +
                                  "5:Takeni1ee"));
}

TEST_F(ModuleDataWriterTest, NestingStopsWhereAReportOfTheDataStaysReadable) {
  CModuleDataWriter data;
  Container dictionary = kTop;
  Container list = 0;
  // Levels 2 to 249 alternate dictionaries and lists; the file's dictionary is level 1.
  for (int level = 2; level < 250; level += 2) {
    ASSERT_EQ(data.SetList(dictionary, "l", list), TL_STATUS_SUCCESS) << level;
    ASSERT_EQ(data.AppendDictionary(list, dictionary), TL_STATUS_SUCCESS) << level + 1;
  }
  Container deepest = 0;
  ASSERT_EQ(data.SetList(dictionary, "l", deepest), TL_STATUS_SUCCESS);  // level 250
  Container refused = 0;
  EXPECT_EQ(data.AppendList(deepest, refused), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(data.AppendDictionary(deepest, refused), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(data.AppendInteger(deepest, 250), TL_STATUS_SUCCESS);

  const std::string path = dir_.File("deep.ben");
  ASSERT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);
  EXPECT_EQ(LoadAsTheAgentDoes(path).first, 0);
  // Placed where a report carries it (six levels of its own above), the reader still takes it.
  const std::string report = "l" "i7e" "1:m" "i3e" "l" "i1e" "i2e" "d22:QualityImprovementData"
                             "d10:ModuleData" "d4:TlAs" "d3:tag" + ReadFile(path) + "eeeeee";
  EXPECT_NE(ParseBencode<CBencodeList>(report), nullptr);
}

TEST_F(ModuleDataWriterTest, ATextAboveTenMebibytesOrABadPathIsRefusedAndNothingIsWritten) {
  CModuleDataWriter data;
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(data.SetString(kTop, "k" + std::to_string(i), kMaxString), TL_STATUS_SUCCESS);
  }
  const std::string path = dir_.File("big.ben");
  ASSERT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);  // 19 strings of 512 KiB: below the bound
  ASSERT_EQ(data.SetString(kTop, "more", kMaxString), TL_STATUS_SUCCESS);
  WriteFile(path, "d3:oldi1ee");
  EXPECT_EQ(data.WriteFile(path), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(ReadFile(path), "d3:oldi1ee");

  CModuleDataWriter small;
  int error = 0;
  EXPECT_EQ(small.WriteFile(""), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(small.WriteFile(dir_.File("missing/data.ben"), &error), TL_STATUS_FILE_ERROR);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(small.WriteFile(dir_.path() + "/", &error), TL_STATUS_FILE_ERROR);
  EXPECT_EQ(error, EISDIR);
}

// The writer's steps in a child process that another process's lock on the old file parks just
// before the rename: the name keeps the old file whole while the new one is staged beside it.
class ParkedWriter {
 public:
  ParkedWriter(const std::string& path, const std::string& dir) {
    pid_ = fork();
    if (pid_ == 0) {
      closefrom(3);  // the lock holder must see its release pipe close when the test lets go
      CModuleDataWriter data;
      data.SetString(kTop, "new", "content");
      _exit(data.WriteFile(path) == TL_STATUS_SUCCESS ? 0 : 1);
    }
    // Staged means parked: the lock is taken only once the new text is synced.
    EXPECT_TRUE(testsupport::PollWithin([&] { return Names(dir).size() >= 2; },
                                        "the writer's staged copy"));
  }
  int Wait() {
    int status = 0;
    testsupport::WaitForChild(pid_, status, "the parked writer");
    return status;
  }
  pid_t pid_ = -1;
};

TEST_F(ModuleDataWriterTest, TheOldFileStaysWholeUnderItsLockAndTheNewOneFollowsItsRelease) {
  const std::string path = dir_.File("data.ben");
  WriteFile(path, "d3:oldi1ee");
  testsupport::OtherProcessLock agentReading(path);
  ASSERT_TRUE(agentReading.Held());
  ParkedWriter writer(path, dir_.path());
  EXPECT_EQ(ReadFile(path), "d3:oldi1ee");
  agentReading.Release();
  const int status = writer.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "d3:new7:contente");
}

TEST_F(ModuleDataWriterTest, AWriterKilledAtAnyStepLeavesTheOldFileAndItsLeftoverGoesNextTime) {
  const std::string path = dir_.File("data.ben");
  WriteFile(path, "d3:oldi1ee");
  {
    testsupport::OtherProcessLock agentReading(path);
    ASSERT_TRUE(agentReading.Held());
    ParkedWriter writer(path, dir_.path());
    kill(writer.pid_, SIGKILL);
    writer.Wait();
  }
  EXPECT_EQ(LoadAsTheAgentDoes(path), std::make_pair(0, std::string("d3:oldi1ee")));
  CModuleDataWriter data;
  ASSERT_EQ(data.SetInteger(kTop, "next", 2), TL_STATUS_SUCCESS);
  ASSERT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"data.ben"});
  EXPECT_EQ(ReadFile(path), "d4:nexti2ee");
}

class ModuleDataCollectionTest : public testsupport::AgentTest {};

TEST_F(ModuleDataCollectionTest, TheAgentCollectsAWrittenFileIntoItsReportAndDeletesIt) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_EQ(status, 0u);
  ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(agent));
  CModuleDataWriter data;
  BuildSample(data);
  const std::string path = root_.File("flowmon.ben");
  ASSERT_EQ(data.WriteFile(path), TL_STATUS_SUCCESS);
  CFarcallAgentTestPeer::Announce(agent, "FlowMonFarcallFile", path);

  testsupport::AdvanceClockTo(testsupport::kAgentStartMs + 600000);
  agent.OnTimerExpired(nullptr, CFarcallAgent::kCollectionTimerId);

  const testsupport::Report report = testsupport::ReadReport(DataDir() + "outbound/feedback_data1.cef");
  CBencodeDictionary* moduleData = report.Quality("ModuleData");
  ASSERT_NE(moduleData, nullptr);
  EXPECT_EQ(*moduleData,
            *ParseBencode<CBencodeDictionary>("d13:FlowMonModule" + SampleText() + "e"));
  EXPECT_FALSE(testsupport::Exists(path));
}

}  // namespace
