// One module's data files into the payload's "ModuleData". A file read here is deleted only once a
// report file holding its data has been written (the store's report transaction): a failed write,
// a dropped row or an agent that ends first leaves the file for a later cycle, so no module's data
// is lost.
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/moduledata/module_data_file.h"
#include "hostservices/applog.h"
#include "hostservices/sha256.h"
#include "platform/exclusive_file.h"
#include "platform/text_conversion.h"

namespace {

const char kFn[] = "CFarcallAgent::GetModuleData";
const char kTunnelModule[] = "TunnelModule";

}  // namespace

// Loads the file announced under `tag`, whose dictionary sits at `level` of the report: 0 with
// `file` describing it (unannounced when no name is set), or the load's nonzero status, the loader
// having logged it.
int CFarcallAgent::LoadModuleFile(const std::string& tag, int level, LoadedModuleFile& file) {
  file.announced = settingsDictionary_.Get(tag, file.consumed.path);
  if (!file.announced) return 0;
  if (store_.PassOverTakenModuleFile(file.consumed.path, kFn)) {
    // Its data is in a report already, only its deletion failed: it counts as empty.
    file.data.reset(new (std::nothrow) CBencodeDictionary(true));
    return file.data ? 0 : -1;
  }
  platform::FileContent text;
  std::string reason;
  // A missing file is created empty, as the file load always did: it reads as an empty entry.
  // Its content's digest tells it again should its identity change (a tree restored from a copy);
  // it is made as the file is read, each piece while it is in the cache.
  int status = farcall::ReadModuleFile(file.consumed.path, platform::FileDisposition::OpenAlways,
                                       text, file.consumed.identity, reason, kFn,
                                       &file.consumed.sha256);
  if (status == kBencodeFileOk && moduleFileReadProbe_) moduleFileReadProbe_(file.consumed.path);
  if (status == kBencodeFileOk) {
    status = farcall::ParseModuleFile(file.consumed.path, std::move(text), level, file.data, reason,
                                     kFn);
  }
  if (status != kBencodeFileOk) {
    if (status == kBencodeFileOpenFailed) LogUnopenedModuleFile(file.consumed.path, reason);
    TL_LOG_CODE(kFn, 'E', "CBencodeDictionary::Load", static_cast<uint32_t>(status),
                "Bencode dictionary internalize failed", nullptr);
    file.data.reset();
    return status;
  }
  // The identity is the descriptor's: a file put under the name after the read is never taken
  // for the one read.
  file.identified = true;
  return 0;
}

void CFarcallAgent::LogUnopenedModuleFile(const std::string& path, const std::string& reason) {
  // Once a cycle: its retry passes would only say it again.
  if (!unopenedModuleFiles_.insert(path).second) return;
  TL_LOG(kFn, 'W', "Module data file %s cannot be opened: %s", path.c_str(), reason.c_str());
}

int CFarcallAgent::GetModuleData(const std::string& moduleName,
                                 const std::vector<std::string>& tags,
                                 CBencodeDictionary& moduleData) {
  // Files whose data goes into the module's entry; consumed only once the entry is in "ModuleData".
  std::vector<farcall::TakenFile> read;
  std::unique_ptr<CBencode> entry;
  if (tags.size() == 1) {
    LoadedModuleFile file;
    const bool tunnel = moduleName == kTunnelModule;
    const int status = LoadModuleFile(tags[0], farcall::kModuleFileLevel, file);
    if (!file.announced) return 0;
    if (status != 0) {
      TL_LOG(kFn, 'E', "Failed to internalize %s Module data", moduleName.c_str());
      return status;
    }
    // Its network entry is taken out, from the tree or from the text.
    if (tunnel) TakeDnsHash(*file.data);
    entry = std::move(file.data);
    if (file.identified) read.push_back(file.consumed);
  } else {
    if (!AnnouncesEveryTag(moduleName, tags)) return 0;  // the module's entry is dropped; its files stay
    auto* tagged = new (std::nothrow) CBencodeDictionary(true);
    entry.reset(tagged);
    if (!tagged) return -1;
    int outcome = 0;
    for (const std::string& tag : tags) {
      LoadedModuleFile file;
      outcome = LoadModuleFile(tag, farcall::kTaggedModuleFileLevel, file);
      if (!file.announced) return 0;  // the module's entry is dropped; its files stay
      const char* name = file.consumed.path.c_str();
      if (outcome != 0) {
        TL_LOG(kFn, 'E', "Failed to Internalize %s Module data for tag %s from file %s",
               moduleName.c_str(), tag.c_str(), name);
        continue;
      }
      if (!tagged->Set(tag, file.data.get())) {
        TL_LOG(kFn, 'E', "Failed to insert %s module dictionary for tag %s from file %s",
               moduleName.c_str(), tag.c_str(), name);
        outcome = -1;
        continue;
      }
      file.data.release();  // owned by the module's entry now
      if (file.identified) read.push_back(file.consumed);
    }
    // Only the last tag decides; a failed earlier tag is simply missing from the entry.
    if (outcome != 0) return outcome;
  }
  if (!moduleData.Set(moduleName, entry.get())) {
    TL_LOG(kFn, 'E', "Failed to insert %s module dictionary", moduleName.c_str());
    return -1;
  }
  entry.release();  // owned by "ModuleData" now
  store_.Pending().Add(read);
  return 0;
}

bool CFarcallAgent::AnnouncesEveryTag(const std::string& moduleName,
                                      const std::vector<std::string>& tags) {
  std::string announced, missing, path;
  for (const std::string& tag : tags) {
    std::string& list = settingsDictionary_.Get(tag, path) ? announced : missing;
    list += (list.empty() ? "" : ", ") + tag;
  }
  if (missing.empty()) return true;
  // A module that announces none is simply not installed; one that announces part of its files
  // has a fault its developer must hear of.
  if (!announced.empty()) {
    TL_LOG(kFn, 'W', "%s announces a file under %s but none under %s: its data is left out, its "
           "files kept, until every one is announced", moduleName.c_str(), announced.c_str(),
           missing.c_str());
  }
  return false;
}

void CFarcallAgent::TakeDnsHash(CBencode& tunnelData) {
  if (!tunnelData.IsText()) {
    auto& tree = static_cast<CBencodeDictionary&>(tunnelData);
    if (TakeDnsHashFrom(tree) && tree.Remove("Network")) TL_LOG(kFn, 'I', "Removed Network dict");
    return;
  }
  // Kept as its text: only the network entry is read into a tree (which logs what the whole tree
  // would), and cut out of the text when it goes.
  auto& text = static_cast<CBencodeText&>(tunnelData);
  const std::string_view networkText = text.EntryText("Network");
  if (networkText.empty()) return;
  CBencodeStream stream(L"", false);
  stream.Assign("d7:Network" + std::string(networkText) + "e");
  CBencodeDictionary networkEntry(true);
  if (networkEntry.Internalize(stream) && TakeDnsHashFrom(networkEntry) && text.Remove("Network")) {
    TL_LOG(kFn, 'I', "Removed Network dict");
  }
}

bool CFarcallAgent::TakeDnsHashFrom(CBencodeDictionary& tunnelData) {
  CBencodeDictionary* network = nullptr;
  CBencodeDictionary* trusted = nullptr;
  std::string domain;
  if (!tunnelData.Get("Network", network, false) ||
      !network->Get("TrustedInterface", trusted, false) || !trusted->Get("DNSDomain", domain)) {
    return false;
  }
  std::string digest;
  // Without a digest the hash keeps its last value rather than half of nothing.
  if (SHA1Hash(domain, digest)) dnsHash_ = digest.substr(digest.size() / 2);
  return true;
}
