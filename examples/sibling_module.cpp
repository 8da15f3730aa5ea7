// The example sibling module: asks CDeviceInfo about the device, uses a few TLRuntime::Utils
// functions, writes its usage data with CModuleDataWriter and announces the file through the
// settings inserter. Its main plays the host's settings callback with a recording inserter.
//
//   sibling_module DATA_FILE DUMP_PATTERN
//
// prints one "name=value" line per answer.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "announce_data_file.h"
#include "farcall/device_info.h"
#include "farcall/tl_utils.h"
#include "module_data.h"

namespace {

// Keeps what a module inserted, as the feedback agent's inserter would store it.
class RecordingSettings : public IBencodeSettings {
 public:
  bool Insert(const char* key, const char* value, bool append) override {
    entries.emplace_back(std::string(key) + (append ? " += " : " = "), value);
    return true;
  }
  bool Insert(const char* key, int64_t value) override {
    entries.emplace_back(std::string(key) + " = #", std::to_string(value));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> entries;
};

std::string Narrow(const std::wstring& wide) {
  std::string out;
  TLRuntime::Utils::WideCharToMBCS(wide, out);
  return out;
}

void Print(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }

// One CDeviceInfo answer under the buffer convention: ask for the size, then fetch.
template <typename Call>
std::string Ask(Call call) {
  unsigned int capacity = 0;
  TL_STATUSCODE status = call(nullptr, capacity);
  if (status != TL_STATUS_BUFFER_TOO_SMALL) return "status " + std::to_string(status);
  std::vector<wchar_t> buffer(capacity);
  status = call(buffer.data(), capacity);
  if (status != TL_STATUS_SUCCESS) return "status " + std::to_string(status);
  return Narrow(buffer.data());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_FILE DUMP_PATTERN\n", argv[0]);
    return 2;
  }
  CDeviceInfo device;
  Print("UDID", Ask([&device](wchar_t* b, unsigned int& c) {
          wchar_t* p = b;
          return device.GetUDID(p, c);
        }));
  Print("HostName", Ask([&device](wchar_t* b, unsigned int& c) { return device.GetHostName(b, c); }));
  Print("SystemType", Ask([&device](wchar_t* b, unsigned int& c) { return device.GetSystemType(b, c); }));
  Print("Manufacturer",
        Ask([&device](wchar_t* b, unsigned int& c) { return device.GetManufacturerName(b, c); }));

  const std::string abc = "abc";
  std::string digest;
  TLRuntime::Utils::GetSHA1Hash(reinterpret_cast<const unsigned char*>(abc.data()),
                                static_cast<unsigned int>(abc.size()), digest);
  Print("Sha1", TLRuntime::Utils::EncodeToHex(digest));
  std::string base64;
  TLRuntime::Utils::Base64Encode("foobar", 6, base64);
  if (!base64.empty() && base64.back() == '\n') base64.pop_back();
  Print("Base64", base64);
  Print("Match", TLRuntime::Utils::MatchPattern(L"crash_7.dmp", L"crash_?.dmp") ? "yes" : "no");
  Print("Path", Narrow(TLRuntime::Utils::ConcatenatePath(L"a/", L"b", L"/")));
  Print("BuildVersion", TLRuntime::Utils::GetBuildVersion());

  const std::string dataFile = argv[1];
  int systemError = 0;
  const int rc = example::WriteModuleData(dataFile, systemError);
  if (rc != 0) {
    std::fprintf(stderr, "cannot write %s: status %d, errno %d\n", dataFile.c_str(), rc,
                 systemError);
    return 1;
  }
  RecordingSettings settings;
  if (!example::AnnounceDataFile(&settings, dataFile, argv[2])) return 1;
  for (const auto& entry : settings.entries) {
    std::printf("Announced %s%s\n", entry.first.c_str(), entry.second.c_str());
  }
  return 0;
}
