// History and config text through LoadFileToMap and the start-up checks of initialisation: whatever
// the files hold, the sequence number taken stays within what the report writer gives, and the
// history then saved is six CR LF lines that load back to the same values.
//
// The input is written as both "history" and "config" of a data root of its own. That root goes
// to /dev/shm where there is one: every save is synced to disk, which tmpfs makes cheap.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/version.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"

namespace {

class DropSink : public tl::ILogSink {
 public:
  void Write(const tl::LogRecord& /*record*/) override {}
};

std::string g_root;

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

// The data directory, laid out once.
const std::string& DataDir() {
  static const std::string dir = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    if (base == nullptr) base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = std::string(base) + "/history_file_fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_root = pattern;
    std::atexit(RemoveRoot);
    setenv("TL_PROGRAMDATA", g_root.c_str(), 1);
    tl::CAppLog::SetSink(std::make_shared<DropSink>());
    const std::string data = g_root + "/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/";
    std::filesystem::create_directories(data);
    return data;
  }();
  return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = DataDir();
  const std::string history = dir + "history";
  Write(history, data, size);
  Write(dir + "config", data, size);

  uint32_t status = 0;
  CFarcallAgent agent(status, nullptr);
  if (status != 0) std::abort();
  agent.InitFarcallAgent();
  if (agent.SequenceNumber() > 100) std::abort();

  if (!agent.SaveHistoryFile()) std::abort();
  const std::map<std::string, std::string> held = agent.HistoryMap();
  const char* const keys[] = {"last_sequence_number", "last_post", "last_feedback",
                              "last_crash_report", "last_threat_report"};
  std::string expected = "last_version_number:" FARCALL_BUILD_VERSION "\r\n";
  for (const char* key : keys) expected += std::string(key) + ":" + held.at(key) + "\r\n";
  if (Read(history) != expected) std::abort();

  std::map<std::string, std::string> again;
  if (!agent.LoadFileToMap(platform::Utf8ToWide(history), again)) std::abort();
  if (again.size() != 6 || again.at("last_version_number") != FARCALL_BUILD_VERSION) std::abort();
  for (const char* key : keys) {
    if (again.at(key) != held.at(key)) std::abort();
  }
  return 0;
}
