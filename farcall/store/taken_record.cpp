/*
 * Keeps the list of consumed files in memory and carries it to and from a text file, one entry per
 * line. Load replaces everything held and sets the path that Save writes to, so it has to come
 * first. Changes to the entries touch memory only and do not last until Save is called. A lookup
 * tries the identity first and asks for a content digest only when that does not match.
 */
#include "farcall/store/taken_record.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "farcall/store/escaped_name.h"
#include "hostservices/applog.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"

namespace farcall {
namespace {

constexpr size_t kFinishedKept = 16;  // a recovery only ever looks for the last one

// The getline loop keeps empty fields in the middle but yields none after a trailing tab, so a
// line with an empty path has 6 fields, not 7.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

bool ParseNumber(const std::string& text, uint64_t& value) {
  // strtoull would skip blanks and accept a sign, turning "-1" into a huge number, so only plain
  // digits reach it; errno then reports a value beyond 64 bits.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

std::string FormatTakenEntry(const TakenEntry& e) {
  const platform::FileIdentity& id = e.identity;
  return std::string(e.kind == TakenKind::kDump ? "dump" : "module") + '\t' +
         std::to_string(id.device) + '\t' + std::to_string(id.inode) + '\t' +
         std::to_string(id.size) + '\t' + std::to_string(id.modifiedNs) + '\t' +
         (e.sha256.empty() ? "-" : e.sha256) + '\t' + EscapedName(e.path);
}

bool ParseTakenEntry(const std::string& line, TakenEntry& entry) {
  const std::vector<std::string> f = Fields(line);
  if (f.size() != 7 || (f[0] != "dump" && f[0] != "module")) return false;
  entry.kind = f[0] == "dump" ? TakenKind::kDump : TakenKind::kModuleFile;
  // A time before 1970 is written with its minus sign; such a file must be known again too.
  const bool before1970 = f[4].size() > 1 && f[4][0] == '-';
  constexpr uint64_t kMaxTime = static_cast<uint64_t>(INT64_MAX);
  uint64_t modified = 0;
  // The minus sign is cut off and the magnitude parsed. INT64_MIN has the magnitude
  // 9223372036854775808, one above kMaxTime, hence the 1 taken off in the check and again in the
  // conversion. "-0" is refused.
  if (!ParseNumber(f[1], entry.identity.device) || !ParseNumber(f[2], entry.identity.inode) ||
      !ParseNumber(f[3], entry.identity.size) ||
      !ParseNumber(before1970 ? f[4].substr(1) : f[4], modified) ||
      (before1970 ? modified == 0 || modified - 1 > kMaxTime : modified > kMaxTime)) {
    return false;
  }
  // Both casts take a value of at most INT64_MAX, checked above.
  entry.identity.modifiedNs = before1970 ? -static_cast<int64_t>(modified - 1) - 1
                                         : static_cast<int64_t>(modified);
  entry.sha256 = f[5] == "-" ? std::string() : f[5];
  return UnescapedName(f[6], entry.path) && !entry.path.empty();
}

bool TakenRecord::Load(const std::string& path, const char* function) {
  path_ = path;
  entries_.clear();
  finished_.clear();
  established_ = false;
  std::string content;
  const int rc = platform::ReadRegularFile(path, SIZE_MAX, content);
  if (rc == ENOENT) return true;
  if (rc != 0) {
    TL_LOG_ERRNO(function, 'W', "read", rc, nullptr,
                 "The record of taken files %s cannot be read; dumps are judged by their time",
                 path.c_str());
    return false;
  }
  std::istringstream in(content);
  // A line that fits no form is skipped and the rest still load, unlike the journal's parser,
  // which refuses the whole text.
  for (std::string line; std::getline(in, line);) {
    TakenEntry entry;
    if (line == "checked") {
      established_ = true;
    } else if (line.rfind("report\t", 0) == 0) {
      finished_.push_back(line.substr(7));
    } else if (ParseTakenEntry(line, entry)) {
      entries_.push_back(entry);
    }
  }
  return true;
}

int TakenRecord::Save(const char* function) {
  std::string text;
  for (const TakenEntry& entry : entries_) text += FormatTakenEntry(entry) + '\n';
  for (const std::string& sha256 : finished_) text += "report\t" + sha256 + '\n';
  if (established_) text += "checked\n";
  const char* call = "PublishFile";
  const int rc =
      platform::PublishFile(path_, text, platform::PublishMode::Replace, std::string(), &call);
  if (rc != 0) {
    TL_LOG_ERRNO(function, 'W', call, rc, nullptr,
                 "The record of taken files %s cannot be written", path_.c_str());
  }
  return rc;
}

const TakenEntry* TakenRecord::Find(TakenKind kind, const std::string& path) const {
  for (const TakenEntry& entry : entries_) {
    // The pointer leads into entries_, so a later Add, Forget, ReplaceDumps or Load can leave it
    // dangling.
    if (entry.kind == kind && entry.path == path) return &entry;
  }
  return nullptr;
}

bool TakenRecord::Holds(TakenKind kind, const std::string& path,
                        const platform::FileIdentity& identity, const ContentDigest& digest) const {
  const TakenEntry* entry = Find(kind, path);
  if (entry == nullptr) return false;
  if (entry->identity == identity) return true;
  // A file of another size is not hashed. An empty stored digest matches nothing, even if digest()
  // comes back empty too.
  return entry->identity.size == identity.size && !entry->sha256.empty() && digest &&
         digest() == entry->sha256;
}

void TakenRecord::Add(const TakenEntry& entry) {
  Forget(entry.kind, entry.path);
  entries_.push_back(entry);
}

void TakenRecord::Forget(TakenKind kind, const std::string& path) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // erase returns the element after the removed one, so the iterator moves on either way.
    it = it->kind == kind && it->path == path ? entries_.erase(it) : it + 1;
  }
}

void TakenRecord::ReplaceDumps(const std::vector<TakenEntry>& dumps) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->kind == TakenKind::kDump ? entries_.erase(it) : it + 1;
  }
  // Module file entries stay, ahead of the new dumps.
  entries_.insert(entries_.end(), dumps.begin(), dumps.end());
  established_ = true;
}

void TakenRecord::AddFinished(const std::string& sha256) {
  finished_.push_back(sha256);
  // The oldest digest is at the front, an order Save and Load keep; a 17th pushes out the first.
  if (finished_.size() > kFinishedKept) finished_.erase(finished_.begin());
}

bool TakenRecord::Finished(const std::string& sha256) const {
  for (const std::string& s : finished_) {
    if (s == sha256) return true;
  }
  return false;
}

}  // namespace farcall
