// The durable record of what the agent has taken from outside: the module data files whose data
// is in a written report but which are still under their names (their deletion failed or was cut
// short), and the crash dumps a check has reported or found already reported, each by identity
// (device, inode, size, modification time) and, where identity is not enough (the tree restored
// or copied: new inodes, same content), the SHA-256 of the content. "taken" in the data
// directory, one tab-separated line each, names as EscapedName writes them:
//
//   module  device  inode  size  modified_ns  sha256  path
//   dump    device  inode  size  modified_ns  sha256  path
//   report  sha256        a report whose transaction finished (the last few)
//   checked               a crash check has run with this record: a dump not in it is new
//
// The file is replaced whole (published, synced) at each change. A restart, a clock step either
// way or a file that cannot be deleted then never makes the agent take the same content twice.
#ifndef FARCALL_STORE_TAKEN_RECORD_H
#define FARCALL_STORE_TAKEN_RECORD_H

#include <functional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace farcall {

inline constexpr char kTakenRecordName[] = "taken";

enum class TakenKind { kModuleFile, kDump };

struct TakenEntry {
  TakenKind kind = TakenKind::kModuleFile;
  std::string path;
  platform::FileIdentity identity;
  std::string sha256;  // of the content; empty when not known
};

// The SHA-256 of a file's content, asked for only when its identity alone does not decide.
using ContentDigest = std::function<std::string()>;

class TakenRecord {
 public:
  // Reads `path`; a missing file is an empty record. False (logged 'W' under `function`) when the
  // file exists but cannot be read: the record is then empty, and not established.
  bool Load(const std::string& path, const char* function);
  // Writes the record whole; 0 or an errno (logged 'W' under `function`).
  int Save(const char* function);

  // True when `path` is recorded as `kind` with `identity`, or with its size and (`digest`, asked
  // only then) its content.
  bool Holds(TakenKind kind, const std::string& path, const platform::FileIdentity& identity,
             const ContentDigest& digest) const;
  // The entry of `path` as `kind`, or null.
  const TakenEntry* Find(TakenKind kind, const std::string& path) const;
  void Add(const TakenEntry& entry);  // replaces an entry of the same kind and path
  void Forget(TakenKind kind, const std::string& path);
  const std::vector<TakenEntry>& Entries() const { return entries_; }
  // The dumps are replaced by `dumps` (those present at the check's end); the record is then
  // established.
  void ReplaceDumps(const std::vector<TakenEntry>& dumps);
  bool Established() const { return established_; }

  // Reports whose transaction finished, by SHA-256.
  void AddFinished(const std::string& sha256);
  bool Finished(const std::string& sha256) const;

 private:
  std::string path_;
  std::vector<TakenEntry> entries_;
  std::vector<std::string> finished_;
  bool established_ = false;
};

// The entry's line (without its line feed) and back; used by the report journal as well.
std::string FormatTakenEntry(const TakenEntry& entry);
bool ParseTakenEntry(const std::string& line, TakenEntry& entry);

}  // namespace farcall

#endif
