// tlhost run as a user meets it: each input it cannot use is refused with a message that names
// it and a non-zero exit status, before the library is even loaded; a run that cannot do what
// was asked ends non-zero too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "farcall/store/store_layout.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class TlhostRun : public ::testing::Test {
 protected:
  // Runs tlhost with `args`; answers its exit status, with its standard error in err_. A run that
  // hangs is ended by timeout (status 124).
  int Run(const std::string& args) {
    const std::string command = "timeout 20 " + std::string(TLHOST_PATH) + " " + args + " >" +
                                dir_.File("out") + " 2>" + dir_.File("err") + " </dev/null";
    const int rc = std::system(command.c_str());
    err_ = ReadFile(dir_.File("err"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Every run stays on loopback and logs to a file of its own.
  std::string Common() const {
    return "--data-root " + dir_.File("root") + " --log " + dir_.File("module.log") +
           " --server https://127.0.0.1:1 --fallback https://127.0.0.1:1";
  }
  testsupport::TempDir dir_;
  std::string err_;
};

TEST_F(TlhostRun, InputItCannotUseIsRefusedWithAReason) {
  WriteFile(dir_.File("modules"), "TunnelModule += /tmp/x.dmp\n");
  mkdir(dir_.File("folder").c_str(), 0700);
  const std::string folder = dir_.File("folder");
  struct Case {
    std::string args;
    int status;
    std::string message;
  } const cases[] = {
      {"--ca-file /nonexistent/ca.pem", 2, "--ca-file /nonexistent/ca.pem: No such file or directory"},
      {"--ca-file " + folder, 2, "--ca-file " + folder + ": not a regular file"},
      {"--log /nonexistent/dir/module.log", 2,
       "--log /nonexistent/dir/module.log: No such file or directory"},
      {"--log " + folder, 2, "--log " + folder + ": Is a directory"},
      {"--modules " + folder, 2, "--modules " + folder + ": not a regular file"},
      {"--modules /nonexistent/modules", 2, "--modules /nonexistent/modules: No such file or directory"},
      {"--modules-dir /nonexistent/modules.d", 2,
       "--modules-dir /nonexistent/modules.d: No such file or directory"},
      {"--modules-dir " + dir_.File("modules"), 2, "--modules-dir " + dir_.File("modules") + ": Not a directory"},
      {"--for 18446744073709551615s", 2, "--for wants a duration from 1s to 3650d"},
      {"--for 5000000000000d", 2, "--for wants a duration from 1s to 3650d"},
      {"--for 3651d", 2, "--for wants a duration from 1s to 3650d"},
      {"--time-scale 1e-7", 2, "--time-scale wants a number from 0.001 to 1000000, not 1e-7"},
      {"--time-scale 2e6", 2, "--time-scale wants a number from 0.001 to 1000000"},
      {"--time-scale nan", 2, "--time-scale wants a number from 0.001 to 1000000"},
      {"--time-scale inf", 2, "--time-scale wants a number from 0.001 to 1000000"},
      // Read as given, before anything runs; a password in it is never repeated.
      {"--server http://127.0.0.1:1", 2, "--server http://127.0.0.1:1: not an https:// URL"},
      {"--fallback ftp://user:pw@127.0.0.1", 2, "--fallback ftp://127.0.0.1: not an https:// URL"},
      {"--server https://", 2, "--server https://: names no host"},
      {"--server none", 2, "--server none: not an https:// URL"},
  };
  for (const Case& c : cases) {
    // A --for of the case's own comes later and wins.
    EXPECT_EQ(Run("run --for 1s " + c.args + " " + Common()), c.status) << c.args;
    EXPECT_EQ(err_.rfind("tlhost: " + c.message, 0), 0u) << c.args << "\n" << err_;
    // The line that says why stays in sight: the usage is pointed at, not printed.
    EXPECT_EQ(err_.find("usage:"), std::string::npos) << c.args << "\n" << err_;
    EXPECT_NE(err_.find("\nTry 'tlhost --help' for the usage.\n"), std::string::npos) << c.args;
  }
  // A command line that is itself wrong still gets the usage.
  EXPECT_EQ(Run("run --bogus " + Common()), 2);
  EXPECT_NE(err_.find("usage: tlhost"), std::string::npos) << err_;
}

// What the service's configuration file sets reaches tlhost as its environment: a server there
// that is not https is refused at start with the rule, as a flag would be, and a simulated clock
// on the installed service's own data directory is refused before it can write a future history.
TEST_F(TlhostRun, SettingsFromTheEnvironmentAndRehearsalsOnTheServicesDirectoryAreRefused) {
  const std::string local = "--data-root " + dir_.File("root") + " --log " + dir_.File("module.log");
  {
    testsupport::ScopedEnv server("TL_FEEDBACK_URL", std::string("http://user:pw@127.0.0.1:1"));
    EXPECT_EQ(Run("run --for 1s " + local), 2);
    EXPECT_NE(err_.find("tlhost: TL_FEEDBACK_URL=http://127.0.0.1:1: not an https:// URL; reports "
                        "are posted only over HTTPS. Both servers must be https:// URLs"),
              std::string::npos) << err_;
    EXPECT_EQ(err_.find("pw"), std::string::npos) << err_;
  }
  {
    testsupport::ScopedEnv server("TL_FEEDBACK_URL", std::string("https://127.0.0.1:1"));
    testsupport::ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", std::string("http://127.0.0.1:1"));
    EXPECT_EQ(Run("run --for 1s " + local), 2);
    EXPECT_NE(err_.find("tlhost: TL_FEEDBACK_FALLBACK_URL=http://127.0.0.1:1: not an https://"),
              std::string::npos) << err_;
  }
  for (const std::string& clock : {std::string("--virtual-clock"), std::string("--time-scale 60")}) {
    for (const std::string& root : {std::string(), std::string(" --data-root /var/lib/")}) {
      EXPECT_EQ(Run("run --for 1s " + clock + root + " --log " + dir_.File("module.log") +
                    " --server https://127.0.0.1:1"), 2) << clock << root;
      EXPECT_NE(err_.find("rehearse on a data directory of their own"), std::string::npos)
          << clock << root << "\n" << err_;
    }
  }
}

// The control: the same options with usable values run to the end of --for and succeed.
TEST_F(TlhostRun, UsableInputRunsToTheEndOfFor) {
  WriteFile(dir_.File("modules"), "TunnelModule += /tmp/x.dmp\n");
  WriteFile(dir_.File("ca.pem"), "");  // readable; no post happens in this hour
  EXPECT_EQ(Run("run --virtual-clock --for 1h --modules " + dir_.File("modules") + " --ca-file " +
                dir_.File("ca.pem") + " " + Common()),
            0)
      << err_;
  EXPECT_NE(err_.find("tlhost: stopping (end of --for)"), std::string::npos) << err_;
}

// A service that cannot even set up its data directory ends at once: that is no success.
TEST_F(TlhostRun, AServiceThatEndsByItselfIsAFailure) {
  WriteFile(dir_.File("root"), "a file where the data root should be");
  EXPECT_EQ(Run("run --virtual-clock --for 1d " + Common()), 1) << err_;
  EXPECT_NE(err_.find("tlhost: the service ended by itself"), std::string::npos) << err_;
}

// Switched off by its configuration, the service is where its administrator wants it: exit 0,
// so that a restart policy leaves it stopped, with one warning saying how to switch it on.
TEST_F(TlhostRun, AServiceDisabledByItsConfigurationEndsWithSuccessAndSaysHowToEnableIt) {
  const std::string data =
      dir_.File("root") + "/" + platform::WideToName(farcall::kDataDirectoryUnderCommonAppData);
  ASSERT_EQ(std::system(("mkdir -p '" + data + "'").c_str()), 0);
  const std::string configuration = data + platform::WideToName(farcall::kConfigurationFileName);
  WriteFile(configuration,
            "<Feedback><ServiceDisable>true</ServiceDisable></Feedback>");
  EXPECT_EQ(Run("run --virtual-clock --for 1d " + Common()), 0) << err_;
  const std::string warning = "tlhost: warning: the service is disabled by <ServiceDisable> in " +
                              configuration + "; set it to false there and "
                              "start the service again to enable it\n";
  EXPECT_NE(err_.find(warning), std::string::npos) << err_;
  EXPECT_EQ(err_.find("ended by itself"), std::string::npos) << err_;
}

// One module's bad manifest is skipped with a warning naming it and its line; the run goes on.
// Named with --modules, the same file stays an error.
TEST_F(TlhostRun, ABadDropInManifestIsSkippedButAnExplicitOneIsRefused) {
  mkdir(dir_.File("modules.d").c_str(), 0700);
  WriteFile(dir_.File("modules.d/10-bad.conf"), "Good = /a\nbad line\n");
  WriteFile(dir_.File("modules.d/20-good.conf"), "TunnelFarcallFile = /b\n");
  EXPECT_EQ(Run("run --virtual-clock --for 1d --modules-dir " + dir_.File("modules.d") + " " + Common()), 0)
      << err_;
  EXPECT_NE(err_.find("tlhost: warning: skipping the manifest " + dir_.File("modules.d/10-bad.conf") +
                      ": line 2: expected KEY = TEXT, KEY += TEXT or KEY = #N\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(Run("run --virtual-clock --for 1d --modules " + dir_.File("modules.d/10-bad.conf") + " " +
                Common()),
            2)
      << err_;
}

// SIGHUP (logrotate's) is no stop: the run goes on to the module's next event, and ends only at
// SIGTERM, with success.
TEST_F(TlhostRun, SighupChangesNothingButTheLogFile) {
  const std::string err = dir_.File("err");
  // wait_for TEXT: up to 20 s for a line of standard error holding TEXT.
  const std::string script =
      "wait_for() { for _ in $(seq 200); do grep -q \"$1\" " + err +
      " && return 0; sleep 0.1; done; return 1; }\n" + std::string(TLHOST_PATH) +
      " run --time-scale 1000 --for 30d " + Common() + " 2>" + err +
      " &\npid=$!\nwait_for 'configuration file' || exit 90\nkill -HUP $pid\n"
      "wait_for 'settings requested' || exit 91\nkill -TERM $pid\nwait $pid\n";
  WriteFile(dir_.File("sighup.sh"), script);
  const int rc = std::system(("bash " + dir_.File("sighup.sh")).c_str());
  err_ = ReadFile(err);
  ASSERT_TRUE(WIFEXITED(rc)) << err_;
  EXPECT_EQ(WEXITSTATUS(rc), 0) << err_;
  EXPECT_NE(err_.find("tlhost: stopping (signal)"), std::string::npos) << err_;
}

}  // namespace
