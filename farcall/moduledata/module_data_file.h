// The rules by which a module's data file is taken into a report, in one place for the agent and
// for the tools that tell a module's developer whether a file would be taken: how it is opened
// (no link followed, a regular file only, not while its module holds it, not another user's file
// linked in beside someone's), its size, and its text (a dictionary at the top, the reader's
// string bound, and no more nesting than its place in the report leaves).
#ifndef FARCALL_MODULEDATA_MODULE_DATA_FILE_H
#define FARCALL_MODULEDATA_MODULE_DATA_FILE_H

#include <memory>
#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_limits.h"
#include "platform/exclusive_file.h"
#include "platform/file_identity.h"

namespace farcall {

// The level of a module file's dictionary in a report, the report's own list being level 1:
// "ModuleData" / module for a module of one key, "ModuleData" / module / key for the two posture
// checks.
constexpr int kModuleFileLevel = 6;
constexpr int kTaggedModuleFileLevel = 7;

// What the reader accepts of a module file at `level`: the bounds of files from outside, with
// only as many levels of nesting as keep the report itself within the reader's kMaxNesting.
bencode::ReadBounds ModuleFileBounds(int level);

// Opens the module file `path` as the agent does and reads it whole into `text`, with the identity
// of the file really read. OpenAlways creates a missing file empty (the agent's way: it reads as
// an empty entry); OpenExisting leaves a missing name alone. Answers 0 or a bencode file status
// (-2 when it cannot be opened, -3 too large or refused, -1 not read whole), with `reason` in
// words. Logged under `function`: the reader's lines ("Unable to open file for reading" and the
// others) and, except for a failed open, one line naming the file and the reason ('W' for a
// foreign hard link, else 'E'); the caller says why an open failed when it sees fit. `sha256`,
// when given, receives the SHA-256 of the bytes read, made piece by piece as they are read.
int ReadModuleFile(const std::string& path, platform::FileDisposition disposition,
                   platform::FileContent& text, platform::FileIdentity& identity,
                   std::string& reason, const char* function, std::string* sha256 = nullptr);

// Takes `text` (read from `path`) as the module file at `level`: `data` receives its dictionary,
// kept as its text when it is in the writer's form (bencode_text.h), else as a tree. Answers 0, -3
// with `reason` when it holds no dictionary the reader accepts (the reader's lines are logged, then
// one 'E' line of `function` naming the file and the reason), or -1 when memory runs out.
int ParseModuleFile(const std::string& path, platform::FileContent text, int level,
                    std::unique_ptr<CBencode>& data, std::string& reason, const char* function);

// Why opening a module file failed with `error` (an errno value), in words.
std::string ModuleFileOpenReason(const std::string& path, int error);

}  // namespace farcall

#endif
