// Key paths, value names and value files through the registry view and GetRegistryValue: whatever
// they hold, nothing is opened outside the view, a value answered has the type its file name says
// and the size the rules allow, and the exported reader agrees with the view.
//
// Input: key path, 0x01, value name, 0x01, file type (first byte), value bytes. The value is
// written as HKEY_LOCAL_MACHINE/SOFTWARE/Orvane/Fuzz.<type> of a view of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "farcall/tl_utils.h"
#include "fuzz_support.h"
#include "platform/registry_view.h"
#include "platform/text_conversion.h"

namespace {

const char* const kTypes[] = {"sz", "dword", "binary"};

const std::string& ViewRoot() {
  static const std::string root = [] {
    const std::string r = fuzzsupport::ScratchDir() + "/registry";
    std::filesystem::create_directories(r + "/HKEY_LOCAL_MACHINE/SOFTWARE/Orvane");
    // A value outside the view that a key path leaving it would reach.
    fuzzsupport::WriteWhole(fuzzsupport::ScratchDir() + "/Outside.sz", "outside");
    setenv("TL_REGISTRY_ROOT", r.c_str(), 1);
    fuzzsupport::DropLog();
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = ViewRoot();
  const std::vector<std::string> f = fuzzsupport::SplitFields(data, size, '\x01', 3);
  const std::string& keyPath = f[0];
  const std::string& name = f[1];
  const size_t type = f[2].empty() ? 0 : static_cast<unsigned char>(f[2][0]) % 3;
  const std::string bytes = f[2].empty() ? std::string() : f[2].substr(1);
  const std::string valueDir = root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Orvane";
  std::error_code ignored;
  for (const char* t : kTypes) std::filesystem::remove(valueDir + "/Fuzz." + t, ignored);
  fuzzsupport::WriteWhole(valueDir + "/Fuzz." + kTypes[type], bytes);

  platform::RegistryKey key;
  const int opened = key.Open(root, "HKEY_LOCAL_MACHINE", keyPath);
  if ((opened == 0) != key.IsOpen()) std::abort();
  platform::RegistryValue value;
  int queried = -1;
  if (opened == 0) {
    queried = key.QueryValue(name, value);
    if (queried == 0) {
      if (name == "Outside" || name.find('/') != std::string::npos) std::abort();
      if (value.type == platform::kRegistryTypeDword && value.data.size() != 4) std::abort();
      if (value.type != platform::kRegistryTypeDword && value.type != platform::kRegistryTypeString &&
          value.type != platform::kRegistryTypeBinary) {
        std::abort();
      }
      if (value.data.size() > platform::kRegistryValueMaxBytes) std::abort();
    }
  }

  // The exported reader over the same view: found exactly when the view finds it, the same bytes.
  unsigned char buffer[64];
  unsigned int room = sizeof(buffer);
  unsigned int got = 0;
  const TL_STATUSCODE status = TLRuntime::Utils::GetRegistryValue(
      TLRegistryRoot::HKEY_LOCAL_MACHINE, platform::NameToWide(keyPath), platform::NameToWide(name),
      buffer, room, got, false);
  if (queried == 0) {
    if (value.data.size() > sizeof(buffer)) {
      if (status != TL_STATUS_BUFFER_TOO_SMALL || room != value.data.size()) std::abort();
    } else if (status != TL_STATUS_SUCCESS || room != value.data.size() || got != value.type ||
               value.data.compare(0, std::string::npos, reinterpret_cast<const char*>(buffer),
                                  room) != 0) {
      std::abort();
    }
  } else if (status == TL_STATUS_SUCCESS) {
    std::abort();
  }
  return 0;
}
