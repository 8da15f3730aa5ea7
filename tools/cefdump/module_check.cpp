#include "tools/cefdump/module_check.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "farcall/bencode/bencode_stream.h"
#include "farcall/moduledata/module_data_file.h"
#include "tools/cefdump/report_input.h"

namespace cefdump {
namespace {

const char kFn[] = "cefdump::CheckModuleFile";

std::string Absolute(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char directory[4096];
  if (getcwd(directory, sizeof directory) == nullptr) return name;
  return std::string(directory) + "/" + name;
}

platform::FileContent CopyOf(const platform::FileContent& text) {
  platform::FileContent copy;
  copy.bytes.reset(new char[text.size + 1]);
  if (text.size > 0) std::memcpy(copy.bytes.get(), text.bytes.get(), text.size);
  copy.size = text.size;
  return copy;
}

}  // namespace

int CheckModuleFile(const std::string& name, std::string& verdict) {
  // The agent takes only absolute names; a name given here is meant from where it is given.
  const std::string path = Absolute(name);
  platform::FileContent text;
  platform::FileIdentity identity;
  std::string reason;
  // A missing file is left alone here, where the agent would create it empty.
  int rc = farcall::ReadModuleFile(path, platform::FileDisposition::OpenExisting, text, identity,
                                   reason, kFn);
  if (rc != kBencodeFileOk) {
    verdict = reason == "it does not exist"
                  ? name + ": does not exist: the agent would create it empty and report an empty "
                           "dictionary for it"
                  : name + ": would be refused: " + reason;
    return rc == kBencodeFileInvalid ? kInputTooLarge : kInputUnopenable;
  }
  const size_t size = text.size;
  platform::FileContent again = CopyOf(text);
  std::unique_ptr<CBencode> data;
  rc = farcall::ParseModuleFile(path, std::move(text), farcall::kModuleFileLevel, data, reason, kFn);
  if (rc != kBencodeFileOk) {
    verdict = name + ": would be refused: " + reason;
    return kInputTooLarge;
  }
  verdict = name + ": would be read: a dictionary in " + std::to_string(size) + " bytes";
  // The two posture checks sit one level further down in the report.
  rc = farcall::ParseModuleFile(path, std::move(again), farcall::kTaggedModuleFileLevel, data,
                                reason, kFn);
  if (rc != kBencodeFileOk) {
    verdict += "; as a posture check (PostureCheck, ElevatedPostureCheck) it would be refused: " +
               reason;
  }
  return kInputOk;
}

}  // namespace cefdump
