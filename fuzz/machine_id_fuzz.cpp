// Machine id files through GetMachineAccountId: an identifier comes out exactly when the file holds
// 32 hexadecimal digits and at most a line feed after them, and the same text gives the same
// identifier whatever the letter case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/machine_account.h"

namespace {

bool HoldsMachineId(const std::string& text) {
  if (text.size() != 32 && !(text.size() == 33 && text[32] == '\n')) return false;
  for (size_t i = 0; i < 32; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::ScratchDir() + "/machine-id";
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzzsupport::WriteWhole(path, text);
  platform::MachineAccountId id{};
  const int rc = platform::GetMachineAccountId({path}, id);
  if ((rc == 0) != HoldsMachineId(text)) std::abort();
  if (rc != 0) return 0;

  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fuzzsupport::WriteWhole(path, lower);
  platform::MachineAccountId again{};
  if (platform::GetMachineAccountId({path}, again) != 0 || again != id) std::abort();
  return 0;
}
