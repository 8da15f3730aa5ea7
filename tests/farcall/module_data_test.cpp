// One module's data files into "ModuleData": the tunnel module's DNS hash, the two-tag row, the
// size limit, a file its module holds locked, and files removed only once a report holds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "platform/file_identity.h"
#include "platform/text_conversion.h"
#include "tests/farcall/agent_fixture.h"
#include "tests/farcall/agent_test_peer.h"
#include "tests/farcall/report_files.h"
#include "tests/support/other_process_lock.h"

namespace {

using testsupport::ParseBencode;
using testsupport::WriteFile;

using testsupport::Exists;

const char kTunnelWithDomain[] =
    "d5:Counti7e7:Networkd16:TrustedInterfaced9:DNSDomain11:example.comeee";
// The last 20 of the 40 hexadecimal digits of SHA-1("example.com").
const char kExampleDnsHash[] = "6afe99df986365b0781f";

class ModuleDataTest : public testsupport::AgentTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(status_, 0u);
    ASSERT_TRUE(CFarcallAgentTestPeer::PrepareForCollection(agent_));
  }
  // Writes a module's data file and announces it under `tag`; answers its path.
  std::string Provide(const std::string& tag, const std::string& content) {
    const std::string path = root_.File(tag + ".ben");
    WriteFile(path, content);
    CFarcallAgentTestPeer::Announce(agent_, tag, path);
    return path;
  }
  int Get(const std::string& module, const std::vector<std::string>& tags) {
    return agent_.GetModuleData(module, tags, moduleData_);
  }
  // The entry "ModuleData" holds for `module`, as bencode text; "" when there is none.
  std::string EntryText(const std::string& module) {
    CBencode* entry = Entry(module);
    if (entry == nullptr) return "";
    CBencodeStream stream(L"", false);
    entry->Externalize(stream);
    return std::string(stream.Content());
  }
  // The value "ModuleData" holds for `module`, as it is kept (a tree or its text); null for none.
  CBencode* Entry(const std::string& module) const {
    for (size_t i = 0; i < moduleData_.Count(); ++i) {
      if (moduleData_.KeyAt(i) == module) return moduleData_.ValueAt(i);
    }
    return nullptr;
  }
  // What a written report does to the files read so far.
  bool WriteReport() { return agent_.CreateBencodeFile(agent_.OutboundDirectory() + L"feedback_data"); }

  uint32_t status_ = 1;
  CFarcallAgent agent_{status_, nullptr};
  CBencodeDictionary moduleData_{true};
};

TEST_F(ModuleDataTest, TheTunnelModulesDomainBecomesTheDnsHashAndItsNetworkDetailsStayHome) {
  // The entry goes whether the file is kept as its text or read into a tree (its form differs
  // from the writer's), wherever it stands among the others.
  struct Case {
    const char* content;
    const char* hash;  // of the domain in it
    const char* entry;
    bool kept;
  } const cases[] = {
      {kTunnelWithDomain, kExampleDnsHash, "d5:Counti7ee", true},
      {"d1:Ai1e7:Networkd16:TrustedInterfaced9:DNSDomain11:example.orgee4:Zonel1:aee",
       "ddfea3f6cb094e38fc3f", "d1:Ai1e4:Zonel1:aee", true},
      {"d7:Networkd16:TrustedInterfaced9:DNSDomain11:example.netee5:Counti07ee",
       "884447782ad67fdba939", "d5:Counti7ee", false},
  };
  size_t removed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Provide("TunnelFarcallFile", c.content);
    EXPECT_EQ(Get("TunnelModule", {"TunnelFarcallFile"}), 0);
    EXPECT_EQ(agent_.DnsHash(), c.hash);
    EXPECT_EQ(log_.sink().Count('I', "Removed Network dict"), ++removed);
    EXPECT_EQ(EntryText("TunnelModule"), c.entry);
    ASSERT_NE(Entry("TunnelModule"), nullptr);
    EXPECT_EQ(Entry("TunnelModule")->IsText(), c.kept);
  }
  // The same structure in another module's data is passed on unchanged.
  Provide("FlowMonFarcallFile", kTunnelWithDomain);
  EXPECT_EQ(Get("FlowMonModule", {"FlowMonFarcallFile"}), 0);
  EXPECT_EQ(EntryText("FlowMonModule"), kTunnelWithDomain);
}

// Data the agent never changes goes into "ModuleData" as the file's own bytes when they are what
// the tree would write; any other form as a tree.
TEST_F(ModuleDataTest, DataInWrittenFormIsKeptAsItsBytes) {
  struct Case {
    const char* module;
    const char* content;
    bool kept;
  } const cases[] = {
      {"FlowMonModule", kTunnelWithDomain, true},
      {"WebFilterModule", "d1:bi1e1:ai2ee", false},  // keys out of order
      {"AccessMgrModule", "d1:ai01ee", false},       // a needless zero
      {"TunnelModule", "d5:Counti7ee", true},
  };
  for (const Case& c : cases) {
    Provide(std::string(c.module) + "File", c.content);
    ASSERT_EQ(Get(c.module, {std::string(c.module) + "File"}), 0) << c.module;
    const CBencode* entry = Entry(c.module);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->IsText(), c.kept) << c.module;
  }
}

TEST_F(ModuleDataTest, ATunnelFileWithoutTheWholePathKeepsItsNetworkAndTheHash) {
  for (const char* content : {"d7:Networkd4:Waysi2eee",
                              "d7:Networkd16:TrustedInterfaced4:Namei1eeee",
                              "d7:Network3:onee"}) {
    Provide("TunnelFarcallFile", content);
    EXPECT_EQ(Get("TunnelModule", {"TunnelFarcallFile"}), 0) << content;
    EXPECT_EQ(EntryText("TunnelModule"), content);
    EXPECT_EQ(agent_.DnsHash(), "") << content;
  }
  EXPECT_FALSE(log_.sink().Contains('I', "Removed Network dict"));
}

TEST_F(ModuleDataTest, TheTwoTagRowTakesWhatItsLastTagDecides) {
  const std::vector<std::string> kTags = {"PostureCheck", "ElevatedPostureCheck"};
  const char kValid1[] = "d1:ai1ee";
  const char kValid2[] = "d1:bi2ee";
  struct Case {
    const char* name;
    const char* first;   // content of the first tag's file; null: not announced
    const char* second;  // likewise for the second
    int result;
    const char* entry;   // the module's entry, "" for none
    bool firstKept;      // after a report was written
    bool secondKept;
  } const cases[] = {
      {"both valid", kValid1, kValid2, 0,
       "d20:ElevatedPostureCheckd1:bi2ee12:PostureCheckd1:ai1eee", false, false},
      {"first malformed", "d1:a", kValid2, 0, "d20:ElevatedPostureCheckd1:bi2eee", true, false},
      {"second malformed", kValid1, "not bencode", -3, "", true, true},
      {"second not announced", kValid1, nullptr, 0, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBencodeDictionary fresh(true);
    CFarcallAgentTestPeer::SettingsDictionary(agent_).Remove(kTags[1]);
    const std::string first = Provide(kTags[0], c.first);
    const std::string second = c.second ? Provide(kTags[1], c.second) : std::string();
    EXPECT_EQ(agent_.GetModuleData("TlAsModule", kTags, fresh), c.result);
    CBencodeDictionary* entry = nullptr;
    const bool has = fresh.Get("TlAsModule", entry, false);
    EXPECT_EQ(has, *c.entry != '\0');
    if (has) {
      EXPECT_EQ(*entry, *ParseBencode<CBencodeDictionary>(c.entry));
    }
    // Files are removed once a report holds their data; a dropped entry's files stay.
    ASSERT_TRUE(WriteReport());
    EXPECT_EQ(Exists(first), c.firstKept);
    if (c.second) {
      EXPECT_EQ(Exists(second), c.secondKept);
    }
  }
}

TEST_F(ModuleDataTest, AFileOfTheLimitIsReadAndOneByteMoreStays) {
  const size_t kLimit = 10485760;
  // A dictionary text of exactly `size` bytes: strings of at most 524288 bytes under keys kNNNN.
  const auto textOfSize = [](size_t size) {
    std::string text = "d";
    for (int i = 0;; ++i) {
      char key[16];
      snprintf(key, sizeof key, "5:k%04d", i);
      const size_t room = size - text.size() - 1 - 7;  // before the closing "e", after the key
      size_t length = 524288;
      if (room >= length + 7) {
        text += key + std::to_string(length) + ":" + std::string(length, 'x');
        continue;
      }
      for (size_t digits = 1; digits <= 6; ++digits) {
        length = room - 1 - digits;
        if (std::to_string(length).size() == digits) break;
      }
      text += key + std::to_string(length) + ":" + std::string(length, 'y') + "e";
      return text;
    }
  };
  const std::string whole = textOfSize(kLimit);
  ASSERT_EQ(whole.size(), kLimit);
  Provide("WebFilterFarcallFile", whole);
  EXPECT_EQ(Get("WebFilterModule", {"WebFilterFarcallFile"}), 0);
  CBencodeDictionary* entry = nullptr;
  EXPECT_TRUE(moduleData_.Get("WebFilterModule", entry, false));

  const std::string big = Provide("AccessMgrFarcallFile", textOfSize(kLimit + 1));
  EXPECT_EQ(Get("AccessMgrModule", {"AccessMgrFarcallFile"}), -3);
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to internalize AccessMgrModule Module data"));
  EXPECT_TRUE(log_.sink().Contains(
      'E', "Module data file " + big + " is refused: it is larger than 10485760 bytes"));
  EXPECT_TRUE(Exists(big));
}

TEST_F(ModuleDataTest, AMalformedFileIsNamedWithTheByteWhereReadingStoppedBesideTheReadersLines) {
  struct Case {
    const char* text;
    const char* reason;
  } const cases[] = {
      // cut off before its "e": everything was read
      {"d6:Launchi3e", "it is not valid bencode (Failed to read integer value); reading "
                       "stopped at byte 12"},
      // a key twice: the second one was just read
      {"d1:ai1e1:ai2ee", "it is not valid bencode (Failed to internalize key string); reading "
                         "stopped at byte 10"},
      {"l1:ae", "its top level is not a dictionary"},
      // an integer that is no number, read up to its "e"
      {"d5:Countix3ee", "it is not valid bencode (Failed to read integer value); reading stopped "
                        "at byte 11"},
  };
  for (const Case& c : cases) {
    log_.sink().Clear();
    const std::string path = Provide("AccessMgrFarcallFile", c.text);
    EXPECT_EQ(Get("AccessMgrModule", {"AccessMgrFarcallFile"}), -3) << c.text;
    std::vector<std::string> named;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.message.find(path) != std::string::npos) named.push_back(r.message);
    }
    EXPECT_EQ(named, std::vector<std::string>{"Module data file " + path + " is refused: " + c.reason})
        << c.text;
    EXPECT_TRUE(log_.sink().Contains('E', "Bencode dictionary internalize failed")) << c.text;
    EXPECT_TRUE(log_.sink().Contains('E', "Failed to internalize AccessMgrModule Module data"));
    EXPECT_TRUE(Exists(path));
  }
}

TEST_F(ModuleDataTest, AFileItsModuleHoldsLockedAnswersHeldAndIsReadOnceReleased) {
  const std::string path = Provide("RoamGuardFarcallFile", "d1:ki5ee");
  const std::string other = Provide("PostureCheck", "d1:pi1ee");
  Provide("ElevatedPostureCheck", "d1:qi1ee");
  {
    testsupport::OtherProcessLock lock(path);
    ASSERT_TRUE(lock.Held());
    EXPECT_EQ(Get("RoamGuardModule", {"RoamGuardFarcallFile"}), CFarcallAgent::kModuleDataHeld);
    EXPECT_TRUE(log_.sink().Contains('E', "Failed to internalize RoamGuardModule Module data"));
    EXPECT_TRUE(log_.sink().Contains('E', "Bencode dictionary internalize failed"));
    EXPECT_EQ(EntryText("RoamGuardModule"), "");

    testsupport::OtherProcessLock lockSecond(root_.File("ElevatedPostureCheck.ben"));
    ASSERT_TRUE(lockSecond.Held());
    EXPECT_EQ(Get("TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}),
              CFarcallAgent::kModuleDataHeld);
    EXPECT_TRUE(log_.sink().Contains(
        'E', "Failed to Internalize TlAsModule Module data for tag ElevatedPostureCheck from file " +
                 root_.File("ElevatedPostureCheck.ben")));
  }
  EXPECT_EQ(Get("RoamGuardModule", {"RoamGuardFarcallFile"}), 0);
  EXPECT_EQ(EntryText("RoamGuardModule"), "d1:ki5ee");
  // The retry reads the row's first file again: it was kept while the row waited.
  EXPECT_TRUE(Exists(other));
  EXPECT_EQ(Get("TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}), 0);
}

TEST_F(ModuleDataTest, FilesAreRemovedOnlyOnceAReportHoldsThemAndNeverWhenReplacedSince) {
  CBencodeDictionary* moduleData = nullptr;
  ASSERT_TRUE(agent_.QualityData()->Get("ModuleData", moduleData, true));
  const std::string kept = Provide("FlowMonFarcallFile", "d1:fi1ee");
  const std::string replaced = Provide("PostureFarcallFile", "d1:pi1ee");
  ASSERT_EQ(agent_.GetModuleData("FlowMonModule", {"FlowMonFarcallFile"}, *moduleData), 0);
  ASSERT_EQ(agent_.GetModuleData("PostureModule", {"PostureFarcallFile"}, *moduleData), 0);
  EXPECT_TRUE(Exists(kept));
  // The module writes its next file under the same name before the report is written.
  unlink(replaced.c_str());
  WriteFile(replaced, "d1:pi2ee");

  ASSERT_TRUE(WriteReport());
  EXPECT_FALSE(Exists(kept));
  EXPECT_EQ(testsupport::ReadFile(replaced), "d1:pi2ee");
}

}  // namespace

namespace {

// What a module does to publish its next file: a new file takes the name whole.
void PublishNext(const std::string& path, const std::string& content) {
  WriteFile(path + ".next", content);
  std::filesystem::rename(path + ".next", path);
}

TEST_F(ModuleDataTest, ANextFilePublishedRightAfterTheReadOrRightBeforeTheRemovalReachesALaterReport) {
  enum class Moment { AfterTheRead, BeforeTheRemoval };
  for (const Moment moment : {Moment::AfterTheRead, Moment::BeforeTheRemoval}) {
    SCOPED_TRACE(moment == Moment::AfterTheRead ? "after the read" : "before the removal");
    const std::string path = Provide("FlowMonFarcallFile", "d1:fi1ee");
    bool published = false;
    const auto publish = [&](const std::string& at) {
      if (published || at != path) return;
      published = true;
      PublishNext(path, "d1:fi2ee");
    };
    if (moment == Moment::AfterTheRead) CFarcallAgentTestPeer::SetModuleFileReadProbe(agent_, publish);
    if (moment == Moment::BeforeTheRemoval) CFarcallAgentTestPeer::SetRemovalProbe(agent_, publish);
    CBencodeDictionary first(true);
    ASSERT_EQ(agent_.GetModuleData("FlowMonModule", {"FlowMonFarcallFile"}, first), 0);
    ASSERT_TRUE(WriteReport());
    CFarcallAgentTestPeer::SetModuleFileReadProbe(agent_, nullptr);
    CFarcallAgentTestPeer::SetRemovalProbe(agent_, nullptr);
    ASSERT_TRUE(published);
    ASSERT_TRUE(Exists(path));

    // The next cycle takes the new file, and only then is it removed.
    CBencodeDictionary second(true);
    ASSERT_EQ(agent_.GetModuleData("FlowMonModule", {"FlowMonFarcallFile"}, second), 0);
    CBencodeDictionary* entry = nullptr;
    ASSERT_TRUE(second.Get("FlowMonModule", entry, false));
    EXPECT_EQ(*entry, *ParseBencode<CBencodeDictionary>("d1:fi2ee"));
    ASSERT_TRUE(WriteReport());
    EXPECT_FALSE(Exists(path));
    // Nothing is left beside it under a hidden name.
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) {
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
  }
}

TEST_F(ModuleDataTest, OnlyARegularFileUnderTheNameItselfIsReadAndOnlyAsFarAsItsSizeSays) {
  const std::string secret = root_.File("other-users-file");
  WriteFile(secret, "d6:secreti1ee");
  const std::string link = root_.File("planted.ben");
  std::filesystem::create_symlink(secret, link);
  struct Case {
    const char* name;
    std::string path;
    int result;
  } const cases[] = {
      {"a link planted under the name", link, CFarcallAgent::kModuleDataHeld},
      // Its size is 0 but it holds text: the size does not say what was read.
      {"a file whose size says nothing", "/proc/self/status", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFarcallAgentTestPeer::Announce(agent_, "WebFilterFarcallFile", c.path);
    CBencodeDictionary data(true);
    EXPECT_EQ(agent_.GetModuleData("WebFilterModule", {"WebFilterFarcallFile"}, data), c.result);
    CBencodeDictionary* entry = nullptr;
    EXPECT_FALSE(data.Get("WebFilterModule", entry, false));
  }
  ASSERT_TRUE(WriteReport());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFile(secret), "d6:secreti1ee");
}

// A dictionary nested `levels` deep, the file's own dictionary counted as 1; `canonical` in the
// writer's form (kept as its text), else with its top-level keys out of order (read as a tree).
std::string NestedDictionary(int levels, bool canonical) {
  std::string inner = "de";
  for (int i = 1; i < levels; ++i) inner = "d1:k" + inner + "e";
  return canonical ? inner : "d1:zi1e" + inner.substr(1);
}

// The report carries a module's file six levels down (seven for a posture check), and the report
// must stay within the reader's 256 levels: a file deeper than its place allows stays unread.
TEST_F(ModuleDataTest, NestingIsBoundedByTheFilesPlaceInTheReport) {
  struct Case {
    const char* name;
    int levels;
    bool tagged;  // a posture check, one level further down
    int result;
  } const cases[] = {
      {"a module's file of 251 levels", 251, false, 0},
      {"a module's file of 252 levels", 252, false, -3},
      {"a module's file of 256 levels", 256, false, -3},
      {"a posture check of 250 levels", 250, true, 0},
      {"a posture check of 251 levels", 251, true, -3},
  };
  for (const bool canonical : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (canonical ? ", in the writer's form" : ", read as a tree"));
      log_.sink().Clear();
      CBencodeDictionary data(true);
      const std::string text = NestedDictionary(c.levels, canonical);
      std::string path;
      if (c.tagged) {
        path = Provide("PostureCheck", text);
        Provide("ElevatedPostureCheck", "de");
        EXPECT_EQ(agent_.GetModuleData("TlAsModule", {"ElevatedPostureCheck", "PostureCheck"}, data),
                  c.result);
      } else {
        path = Provide("FlowMonFarcallFile", text);
        EXPECT_EQ(agent_.GetModuleData("FlowMonModule", {"FlowMonFarcallFile"}, data), c.result);
      }
      if (c.result != 0) {
        EXPECT_EQ(data.Count(), 0u);
        EXPECT_TRUE(log_.sink().Contains(
            'E', "Bencode nesting deeper than maximum permitted limit (" +
                     std::to_string(c.tagged ? 250 : 251) + ")"));
        ASSERT_TRUE(WriteReport());
        EXPECT_TRUE(Exists(path));
        continue;
      }
      // What is taken reads back from the report with the reader's own bound.
      CBencodeDictionary* moduleData = nullptr;
      ASSERT_TRUE(agent_.QualityData()->Get("ModuleData", moduleData, true));
      while (data.Count() > 0) {
        const std::string key = data.KeyAt(0);
        moduleData->Set(key, data.Take(key).release());
      }
      const uint32_t number = agent_.SequenceNumber();
      ASSERT_TRUE(WriteReport());
      const std::string report = platform::WideToName(agent_.OutboundDirectory()) + "feedback_data" +
                                 std::to_string(number) + ".cef";
      EXPECT_NE(ParseBencode<CBencodeList>(testsupport::ReadFile(report)), nullptr);
      EXPECT_FALSE(Exists(path));
    }
  }
}

// A module of two tags that announces one of them is left out, as before, and says which is
// missing; one that announces neither is simply not installed.
TEST_F(ModuleDataTest, APostureCheckAnnouncedAloneIsNamedWithTheMissingKey) {
  const std::string posture = Provide("PostureCheck", "d1:ai1ee");
  CBencodeDictionary data(true);
  EXPECT_EQ(agent_.GetModuleData("TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}, data), 0);
  EXPECT_EQ(data.Count(), 0u);
  EXPECT_TRUE(log_.sink().Contains(
      'W', "TlAsModule announces a file under PostureCheck but none under ElevatedPostureCheck: its "
           "data is left out, its files kept, until every one is announced"));
  ASSERT_TRUE(WriteReport());
  EXPECT_TRUE(Exists(posture));

  log_.sink().Clear();
  CFarcallAgentTestPeer::SettingsDictionary(agent_).Remove("PostureCheck");
  EXPECT_EQ(agent_.GetModuleData("TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}, data), 0);
  EXPECT_TRUE(log_.sink().Records().empty());
}

// A file that cannot be opened keeps the reader's line and the retries, and is named once a cycle
// with the reason in words.
TEST_F(ModuleDataTest, AModuleFileThatCannotBeOpenedIsNamedOnceACycleWithTheReason) {
  const std::string target = root_.File("target.ben");
  WriteFile(target, "d1:ai1ee");
  const std::string link = root_.File("link.ben");
  std::filesystem::create_symlink(target, link);
  const std::string directory = root_.File("dir.ben");
  std::filesystem::create_directory(directory);
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  } const cases[] = {
      {"a link", link, "it is a symbolic link, which is never followed"},
      {"a missing directory", root_.File("gone/farcall.ben"), "its directory does not exist"},
      {"a relative path", "farcall.ben", "its path is not absolute"},
      {"a directory", directory, "it is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.sink().Clear();
    CFarcallAgentTestPeer::Announce(agent_, "WebFilterFarcallFile", c.path);
    agent_.FillModuleMap();  // a new cycle
    CBencodeDictionary data(true);
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(agent_.GetModuleData("WebFilterModule", {"WebFilterFarcallFile"}, data),
                CFarcallAgent::kModuleDataHeld);
    }
    size_t opens = 0, named = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      opens += r.importance == 'E' && r.message == "Unable to open file for reading";
      named += r.importance == 'W' &&
               r.message == "Module data file " + c.path + " cannot be opened: " + c.reason;
    }
    EXPECT_EQ(opens, 2u);
    EXPECT_EQ(named, 1u);
  }
  EXPECT_FALSE(Exists(root_.File("gone")));
  EXPECT_FALSE(Exists("farcall.ben"));
}

// A second name for another user's file, put where a module's files lie, is never read; the
// owner of the folder, or the service's own user, may link its files as it likes.
TEST_F(ModuleDataTest, AHardLinkToAFileOfAThirdUserIsRefusedWithOneWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  constexpr uid_t kOther = 4242;
  constexpr uid_t kFolderOwner = 4343;
  const std::string folder = root_.File("module");
  std::filesystem::create_directory(folder);
  struct Case {
    const char* name;
    uid_t folderOwner;
    uid_t fileOwner;
    int links;
    int result;
  } const cases[] = {
      {"one link to another user's file", 0, kOther, 1, 0},
      {"the service's own file, linked", kFolderOwner, 0, 2, 0},
      {"the folder owner's file, linked", kFolderOwner, kFolderOwner, 2, 0},
      {"a third user's file, linked", kFolderOwner, kOther, 2, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.sink().Clear();
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
    const std::string secret = root_.File("secret");
    const std::string path = folder + "/farcall.ben";
    std::filesystem::remove(path);
    std::filesystem::remove(secret);
    WriteFile(c.links > 1 ? secret : path, "d6:secreti1ee");
    if (c.links > 1) std::filesystem::create_hard_link(secret, path);
    ASSERT_EQ(chown(path.c_str(), c.fileOwner, 0), 0);
    CFarcallAgentTestPeer::Announce(agent_, "WebFilterFarcallFile", path);
    CBencodeDictionary data(true);
    EXPECT_EQ(agent_.GetModuleData("WebFilterModule", {"WebFilterFarcallFile"}, data), c.result);
    size_t warnings = 0;
    for (const tl::LogRecord& r : log_.sink().Records()) warnings += r.importance == 'W';
    EXPECT_EQ(warnings, c.result == 0 ? 0u : 1u);
    if (c.result != 0) {
      EXPECT_TRUE(log_.sink().Contains(
          'W', "Module data file " + path + " is refused: it is one of 2 hard links to a file of "
               "user 4242, who is neither this service's user nor its folder's owner"));
    }
  }
}

}  // namespace
