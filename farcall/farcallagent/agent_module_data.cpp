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
#include "farcall/store/sent_ledger.h"
#include "hostservices/applog.h"
#include "platform/exclusive_file.h"
#include "platform/text_conversion.h"

namespace {

const char kFn[] = "CFarcallAgent::GetModuleData";
const char kTunnelModule[] = "TunnelModule";

// The reader's own lines say what failed, innermost first; this one says which file, and where
// its text stopped being valid (npos: its text was never read, being too large).
void LogUnreadableModuleFile(const std::string& path, size_t stoppedAt) {
  if (stoppedAt == std::string::npos) {
    TL_LOG(kFn, 'E', "Module data file %s is larger than %zu bytes", path.c_str(),
           bencode::kMaxFileSize);
  } else {
    TL_LOG(kFn, 'E', "Module data file %s is not valid bencode: reading stopped at byte %zu",
           path.c_str(), stoppedAt);
  }
}

// Reads the module file `path` whole into `text`, with the identity of the file really read. A
// module's directory is open to others, and this service may read what they may not: a link
// planted under the name is not followed, only a regular file is taken, and nothing is read past
// the bound. Answers 0 or a bencode file status, logged.
int ReadModuleFile(const std::string& path, platform::FileContent& text,
                   platform::FileIdentity& identity) {
  platform::ExclusiveFile file;
  // A missing file is created empty, as the file load always did: it reads as an empty entry.
  int rc = file.Open(path, platform::FileAccess::Read, platform::FileDisposition::OpenAlways,
                     nullptr, platform::Links::Refuse);
  if (rc != 0) {
    // Exact importance: 'E' even for a file its module holds (tried again later); tests expect it.
    TL_LOG_ERRNO(kFn, 'E', "open", rc, "Unable to open file for reading", nullptr);
    return kBencodeFileOpenFailed;
  }
  rc = file.ReadWhole(bencode::kMaxFileSize, text, identity);
  if (rc == EFBIG) {
    TL_LOG(kFn, 'E', "File size exceeds maximum limit");
    LogUnreadableModuleFile(path, std::string::npos);
    return kBencodeFileInvalid;
  }
  if (rc != 0) {
    // Also a file written to while it was read: what was read may be a mix of two versions.
    TL_LOG_ERRNO(kFn, 'E', "read", rc, "File read failed", nullptr);
    return kBencodeFileIncomplete;
  }
  return kBencodeFileOk;
}

}  // namespace

// Loads the file announced under `tag`: 0 with `file` describing it (unannounced when no name is
// set), or the load's nonzero status, the loader having logged it.
int CFarcallAgent::LoadModuleFile(const std::string& tag, LoadedModuleFile& file) {
  file.announced = settingsDictionary_.Get(tag, file.consumed.path);
  if (!file.announced) return 0;
  if (store_.PassOverTakenModuleFile(file.consumed.path, kFn)) {
    // Its data is in a report already, only its deletion failed: it counts as empty.
    file.data.reset(new (std::nothrow) CBencodeDictionary(true));
    return file.data ? 0 : -1;
  }
  platform::FileContent text;
  int status = ReadModuleFile(file.consumed.path, text, file.consumed.identity);
  // Its content's digest tells it again should its identity change (a tree restored from a copy).
  if (status == kBencodeFileOk) {
    file.consumed.sha256 = farcall::Sha256Hex(text.bytes.get(), text.size);
  }
  if (status == kBencodeFileOk && moduleFileReadProbe_) moduleFileReadProbe_(file.consumed.path);
  if (status == kBencodeFileOk) {
    std::unique_ptr<CBencodeStream> stream(
        new (std::nothrow) CBencodeStream(platform::NameToWide(file.consumed.path), false));
    if (!stream) return -1;
    stream->Assign(std::move(text.bytes), text.size);
    // Data the agent does not rewrite stays in its bytes when they are what the tree would write.
    file.data = KeepCanonicalDictionary(stream);
    if (!file.data) {
      auto* tree = new (std::nothrow) CBencodeDictionary(true);
      file.data.reset(tree);
      if (!tree) return -1;
      if (!tree->Internalize(*stream)) {
        status = kBencodeFileInvalid;
        LogUnreadableModuleFile(file.consumed.path, stream->ReadPosition());
      }
    }
  }
  if (status != kBencodeFileOk) {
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

int CFarcallAgent::GetModuleData(const std::string& moduleName,
                                 const std::vector<std::string>& tags,
                                 CBencodeDictionary& moduleData) {
  // Files whose data goes into the module's entry; consumed only once the entry is in "ModuleData".
  std::vector<farcall::TakenFile> read;
  std::unique_ptr<CBencode> entry;
  if (tags.size() == 1) {
    LoadedModuleFile file;
    const bool tunnel = moduleName == kTunnelModule;
    const int status = LoadModuleFile(tags[0], file);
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
    auto* tagged = new (std::nothrow) CBencodeDictionary(true);
    entry.reset(tagged);
    if (!tagged) return -1;
    int outcome = 0;
    for (const std::string& tag : tags) {
      LoadedModuleFile file;
      outcome = LoadModuleFile(tag, file);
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
