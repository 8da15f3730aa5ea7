/*
 * Checks the status object that CreatePlugin hands out: which interface ids and versions it
 * claims, how the configuration file under the data root decides whether the service counts as
 * enabled, and how its localised name is copied into a caller's buffer. The fixture points the
 * data root at a temporary directory before the object exists and disposes of the object
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "farcall/farcallpluginimp/farcall_status.h"
#include "farcall/plugin.h"
#include "hostservices/applog.h"
#include "tests/farcall/config_files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FeedbackXml;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class StatusTest : public ::testing::Test {
 protected:
  std::string XmlPath() const {
    return root_.path() +
           "/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/"
           "CustomerExperience_Feedback.xml";
  }
  // Created after the environment: the object takes its path from the data root.
  IComponentStatus* Create() {
    // Meant to be called once in a test: the destructor disposes of just the object status_ holds
    // last.
    status_ = static_cast<IComponentStatus*>(CreatePlugin(FARCALL_STATUS_INTERFACE));
    return status_;
  }
  ~StatusTest() override { DisposePlugin(status_); }

  // The order of these members matters: env_ takes its value from root_, so root_ has to be
  // constructed first.
  TempDir root_;
  ScopedEnv env_{"TL_PROGRAMDATA", root_.path()};
  tl::ScopedLogCapture log_;
  IComponentStatus* status_ = nullptr;
};

TEST_F(StatusTest, SupportsOnlyTheStatusInterfaceVersionOne) {
  Plugin* p = Create();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* id;
    int version;
    bool supported;
  } const cases[] = {
      {FARCALL_STATUS_INTERFACE, 1, true},    {FARCALL_STATUS_INTERFACE, 2, false},
      {FARCALL_STATUS_INTERFACE, 0, false},   {FARCALL_FEEDBACK_INTERFACE, 1, false},
      {"com.orvane.tessalink.component.statusX", 1, false}, {nullptr, 1, false},
  };
  // The cases surround the one accepted pair: neighbouring versions, other ids, and a null id that
  // must be answered with false.
  for (const auto& c : cases) {
    EXPECT_EQ(p->IsInterfaceSupported(c.id, c.version), c.supported)
        << (c.id ? c.id : "(null)") << " v" << c.version;
  }
}

TEST_F(StatusTest, EnabledUnlessAParsableConfigurationDisablesTheService) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool enabled;
    char logged;          // importance of the one line logged, or 0
    char other = 0;       // with no content: 'd' a directory, 'p' a FIFO under the name
  } const cases[] = {
      {"no file", nullptr, true, 'W'},
      // What cannot be opened as a file is no configuration file, not a malformed one.
      {"a directory", nullptr, true, 'W', 'd'},
      {"a FIFO", nullptr, true, 'W', 'p'},
      {"disabling", "<Feedback><ServiceDisable>TRUE</ServiceDisable></Feedback>", false, 0},
      {"enabling", "<Feedback><ServiceDisable>false</ServiceDisable></Feedback>", true, 0},
      {"only the root", "<Feedback/>", true, 0},
      {"malformed", "<Feedback><ServiceDisable>true</ServiceDisable>", true, 'E'},
  };
  IComponentStatus* status = Create();
  ASSERT_NE(status, nullptr);
  for (const Case& c : cases) {
    // Clears what the previous case left, be it a file, an empty directory or a FIFO. The same
    // status object serves all cases, so an answer remembered from an earlier configuration would
    // fail here.
    std::filesystem::remove(XmlPath());
    if (c.content != nullptr) testsupport::WriteDataFile(XmlPath(), c.content);
    if (c.other == 'd') {
      ASSERT_TRUE(std::filesystem::create_directories(XmlPath()));
    }
    if (c.other == 'p') {
      // The result is not checked because it is false when the directory is already there, as it
      // is after the directory case.
      std::filesystem::create_directories(std::filesystem::path(XmlPath()).parent_path());
      // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
      // test.
      ASSERT_EQ(mkfifo(XmlPath().c_str(), 0600), 0);
    }
    log_.sink().Clear();
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails.
    bool enabled = !c.enabled;
    EXPECT_EQ(status->GetComponentStatus(enabled), 0) << c.name;
    EXPECT_EQ(enabled, c.enabled) << c.name;
    // A malformed file also gets the parser's own line saying where ('W').
    std::vector<tl::LogRecord> lines;
    for (const tl::LogRecord& r : log_.sink().Records()) {
      if (r.function == "CFarcallStatus::LoadStatusFromConfigFile") lines.push_back(r);
    }
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_EQ(lines[0].importance, c.logged) << c.name;
    }
  }
  std::filesystem::remove(XmlPath());
  log_.sink().Clear();
  bool enabled = false;
  status->GetComponentStatus(enabled);
  EXPECT_TRUE(log_.sink().Contains('W', "Config file \"" + XmlPath() + "\" not exist."));
}

TEST_F(StatusTest, ComponentNameFollowsTheBufferProtocolInUtf8Bytes) {
  ScopedEnv lang("LC_ALL", std::string("ja_JP.UTF-8"));
  IComponentStatus* status = Create();
  ASSERT_NE(status, nullptr);
  uint32_t size = 0;
  // A null buffer of size 0 asks for the size needed: the answer is -3 and size is filled in.
  EXPECT_EQ(status->GetComponentName(nullptr, size), -3);
  const std::string name =
      "\xe3\x82\xab\xe3\x82\xb9\xe3\x82\xbf\xe3\x83\x9e\xe3\x83\xbc "
      "\xe3\x82\xa8\xe3\x82\xaf\xe3\x82\xb9\xe3\x83\x9a\xe3\x83\xaa\xe3\x82\xa8\xe3\x83\xb3"
      "\xe3\x82\xb9 \xe3\x83\x95\xe3\x82\xa3\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x90\xe3\x83\x83"
      "\xe3\x82\xaf";
  // Twenty three-byte sequences and two spaces make 62 bytes, and the terminator makes 63.
  ASSERT_EQ(size, name.size() + 1);  // bytes, not the 20 characters

  std::vector<char> small(size - 1, 'x');
  uint32_t smallSize = size - 1;
  EXPECT_EQ(status->GetComponentName(small.data(), smallSize), -3);
  EXPECT_EQ(smallSize, size);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(size - 1, 'x'));  // untouched

  std::vector<char> exact(size, 'x');
  uint32_t exactSize = size;
  EXPECT_EQ(status->GetComponentName(exact.data(), exactSize), 0);
  EXPECT_EQ(exactSize, size);
  EXPECT_EQ(std::string(exact.data()), name);

  std::vector<char> large(size + 10, 'x');
  uint32_t largeSize = size + 10;
  EXPECT_EQ(status->GetComponentName(large.data(), largeSize), 0);
  // On success the size stays the caller's capacity; it does not become the number of bytes
  // written.
  EXPECT_EQ(largeSize, size + 10);
  EXPECT_EQ(std::string(large.data()), name);
}

}  // namespace
