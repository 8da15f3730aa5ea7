#include "farcall/moduledata/module_data_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_text.h"
#include "hostservices/applog.h"
#include "hostservices/sha256.h"
#include "platform/text_conversion.h"

namespace farcall {

bencode::ReadBounds ModuleFileBounds(int level) {
  bencode::ReadBounds bounds = bencode::kOutsideFileBounds;
  bounds.maxNesting = bencode::kMaxNesting - (level - 1);
  return bounds;
}

std::string ModuleFileOpenReason(const std::string& path, int error) {
  if (path.empty() || path[0] != '/') return "its path is not absolute";
  switch (error) {
    case ELOOP: return "it is a symbolic link, which is never followed";
    case EACCES:
    case EPERM:
      return "permission denied to its reader, uid " + std::to_string(geteuid()) +
             ": the file must be readable, and every directory above it searchable, by that "
             "user or its group";
    case ENOENT: {
      // The agent creates a missing file (it reads as empty); only a missing folder stops it.
      const std::string folder = path.substr(0, path.find_last_of('/'));
      return access(folder.empty() ? "/" : folder.c_str(), F_OK) == 0 ? "it does not exist"
                                                                       : "its directory does not exist";
    }
    case ENOTDIR: return "a part of its path is not a directory";
    case EISDIR: return "it is a directory";
    case EINVAL: return "it is not a regular file";
    case platform::kSharingViolation: return "its module holds it locked, writing it";
    default: return std::strerror(error);
  }
}

int ReadModuleFile(const std::string& path, platform::FileDisposition disposition,
                   platform::FileContent& text, platform::FileIdentity& identity,
                   std::string& reason, const char* function, std::string* sha256) {
  reason.clear();
  // A path relative to the service's working directory names no file its module can mean.
  const bool absolute = !path.empty() && path[0] == '/';
  platform::ExclusiveFile file;
  // A module's directory is open to others, and this service may read what they may not: a link
  // planted under the name is not followed, only a regular file is taken, and nothing is read past
  // the bound.
  int rc = absolute ? file.Open(path, platform::FileAccess::Read, disposition, nullptr,
                                platform::Links::Refuse)
                    : EINVAL;
  if (rc != 0) {
    // Exact importance: 'E' even for a file its module holds (tried again later); tests expect it.
    TL_LOG_ERRNO(function, 'E', "open", rc, "Unable to open file for reading", nullptr);
    reason = ModuleFileOpenReason(path, rc);
    return kBencodeFileOpenFailed;
  }
  uint32_t owner = 0;
  uint64_t links = 0;
  if (file.IsForeignHardLink(path, owner, links)) {
    reason = "it is one of " + std::to_string(links) + " hard links to a file of user " +
             std::to_string(owner) + ", who is neither this service's user nor its folder's owner";
    TL_LOG(function, 'W', "Module data file %s is refused: %s", path.c_str(), reason.c_str());
    return kBencodeFileInvalid;
  }
  std::unique_ptr<tl::Sha256Parts> digest(sha256 != nullptr ? new (std::nothrow) tl::Sha256Parts
                                                             : nullptr);
  const auto hash = [&digest](const char* bytes, size_t size) { digest->Add(bytes, size); };
  rc = file.ReadWhole(bencode::kMaxFileSize, text, identity,
                      digest ? std::function<void(const char*, size_t)>(hash) : nullptr);
  if (rc == 0 && sha256 != nullptr) *sha256 = digest ? digest->Hex() : std::string();
  if (rc == EFBIG) {
    TL_LOG(function, 'E', "File size exceeds maximum limit");
    reason = "it is larger than " + std::to_string(bencode::kMaxFileSize) + " bytes";
    TL_LOG(function, 'E', "Module data file %s is refused: %s", path.c_str(), reason.c_str());
    return kBencodeFileInvalid;
  }
  if (rc != 0) {
    // Also a file written to while it was read: what was read may be a mix of two versions.
    TL_LOG_ERRNO(function, 'E', "read", rc, "File read failed", nullptr);
    reason = rc == ESTALE ? "it changed while it was read" : std::strerror(rc);
    TL_LOG(function, 'E', "Module data file %s is not read: %s", path.c_str(), reason.c_str());
    return kBencodeFileIncomplete;
  }
  return kBencodeFileOk;
}

int ParseModuleFile(const std::string& path, platform::FileContent text, int level,
                    std::unique_ptr<CBencode>& data, std::string& reason, const char* function) {
  reason.clear();
  data.reset();
  std::unique_ptr<CBencodeStream> stream(
      new (std::nothrow) CBencodeStream(platform::NameToWide(path), false));
  if (!stream) return kBencodeFileIncomplete;
  stream->SetBounds(ModuleFileBounds(level));
  stream->Assign(std::move(text.bytes), text.size);
  // Data the agent does not rewrite stays in its bytes when they are what the tree would write.
  data = KeepCanonicalDictionary(stream);
  if (data) return kBencodeFileOk;
  auto* tree = new (std::nothrow) CBencodeDictionary(true);
  data.reset(tree);
  if (!tree) return kBencodeFileIncomplete;
  if (tree->Internalize(*stream)) return kBencodeFileOk;
  const std::string_view content = stream->Content();
  if (!content.empty() && content[0] != 'd') {
    reason = "its top level is not a dictionary";
  } else {
    // The innermost failure says why; the lines after it only follow from it.
    const std::string failure = stream->ReadFailure();
    reason = "it is not valid bencode (" + failure.substr(0, failure.find('\n')) +
             "); reading stopped at byte " + std::to_string(stream->ReadPosition());
  }
  TL_LOG(function, 'E', "Module data file %s is refused: %s", path.c_str(), reason.c_str());
  data.reset();
  return kBencodeFileInvalid;
}

}  // namespace farcall
