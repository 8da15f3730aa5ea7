// CModuleDataWriter: how a sibling module writes its data file for the feedback module. The module
// builds a dictionary of integers, strings, lists and nested dictionaries, writes it under the
// path that it announces through IBencodeSettings (the data-file key of its module), and the
// feedback module reads it into its next report and then deletes it.
//
// What is built is what the feedback module will read. A value that its reader would refuse is
// refused here, when it is added, with TL_STATUS_INVALID_ARGUMENT and nothing changed:
//   - a string or key of more than 524288 bytes, or holding a zero byte;
//   - a key that its dictionary holds already (the reader refuses a key twice);
//   - a list or dictionary nested deeper than 250 levels, the file's own dictionary being level 1
//     (the report carries the data six levels down and must stay readable itself);
//   - a container handle that this writer never handed out, or of the wrong kind.
// WriteFile refuses a text of more than 10485760 bytes the same way.
//
// Containers are named by handles: kTopLevel is the file's dictionary; SetDictionary, SetList,
// AppendDictionary and AppendList hand out the handle of the container they add.
//
//   CModuleDataWriter data;
//   CModuleDataWriter::Container usage = 0, recent = 0;
//   data.SetInteger(CModuleDataWriter::kTopLevel, "Launches", 3);
//   data.SetDictionary(CModuleDataWriter::kTopLevel, "Usage", usage);
//   data.SetList(usage, "Recent", recent);
//   data.AppendString(recent, "connect");
//   data.WriteFile("/var/lib/Orvane/flowmon/farcall.ben");
//
// Thread rule: one thread at a time per writer; writers are independent of each other. Nothing
// throws and nothing logs: every failure is a status.
#ifndef FARCALL_MODULE_DATA_WRITER_H
#define FARCALL_MODULE_DATA_WRITER_H

#include <cstdint>

#include <string>

#include "farcall/cxx_requirements.h"
#include "farcall/export.h"
#include "farcall/tl_statuscode.h"

class FARCALL_EXPORT CModuleDataWriter {
 public:
  typedef uint32_t Container;
  enum { kTopLevel = 0 };

  CModuleDataWriter();
  ~CModuleDataWriter();
  CModuleDataWriter(const CModuleDataWriter&) = delete;
  CModuleDataWriter& operator=(const CModuleDataWriter&) = delete;

  // Entries of a dictionary, each key once.
  TL_STATUSCODE SetInteger(Container dictionary, const std::string& key, int64_t value);
  TL_STATUSCODE SetString(Container dictionary, const std::string& key, const std::string& value);
  // A new empty dictionary or list under `key`; `added` receives its handle.
  TL_STATUSCODE SetDictionary(Container dictionary, const std::string& key, Container& added);
  TL_STATUSCODE SetList(Container dictionary, const std::string& key, Container& added);

  // Items of a list, in order.
  TL_STATUSCODE AppendInteger(Container list, int64_t value);
  TL_STATUSCODE AppendString(Container list, const std::string& value);
  TL_STATUSCODE AppendDictionary(Container list, Container& added);
  TL_STATUSCODE AppendList(Container list, Container& added);

  // Writes what was built to `path` (a byte string, as announced), whole or not at all: the text
  // goes to a hidden staging file beside it (".NAME.staging.PID.XXXXXX"), is synced and renamed
  // over the name, and the directory is synced. While it replaces an existing file it holds that
  // file's exclusive flock, which the feedback module honours: it never reads or takes a file
  // that is being replaced, and tries again later (WriteFile waits while the feedback module
  // reads the old file, a moment; so hold no flock of your own on it around this call). The file
  // gets mode 0640 whatever the umask, so that the feedback service's group can read it. A
  // module that dies at any moment leaves the old file or the new one under the name, never a
  // part, and at most a staging file, which a later WriteFile into that directory removes.
  //
  // TL_STATUS_SUCCESS; TL_STATUS_INVALID_ARGUMENT for an empty path or a text above 10485760
  // bytes; TL_STATUS_FILE_ERROR when a step fails, with its errno in `systemError` when given
  // (the name is then untouched, unless only the last step, syncing the directory, failed);
  // TL_STATUS_FAILURE when memory runs out. The writer keeps what was built, so it may be written
  // again.
  TL_STATUSCODE WriteFile(const std::string& path, int* systemError = 0);

 private:
  struct Content;
  Content* content_;  // null when memory ran out at construction: every call then fails
};

#endif
