// What cefdump reads: named files, standard input ("-"), pipes and devices, and directories
// (their entries), each read whole under a bound, never created or changed.
#ifndef TOOLS_CEFDUMP_REPORT_INPUT_H
#define TOOLS_CEFDUMP_REPORT_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

namespace cefdump {

constexpr int kInputOk = 0;
constexpr int kInputTooLarge = 3;    // more bytes than any report, even as a post body
constexpr int kInputUnopenable = 4;  // missing, locked, unreadable

// Bytes of an input at most: the largest report the module posts, with the post's "data=".
size_t MaxInputSize();

// Reads `name` whole: "-" is standard input; a regular file is opened exclusively, as the module
// opens it (a file its writer holds locked is not read half-written); a pipe or a device is read
// to its end. Answers kInputOk with `bytes`, or another code with `problem` saying why.
int ReadInput(const std::string& name, std::string& bytes, std::string& problem);

// The inputs that `name` stands for: a directory's entries in name order (no subdirectories, no
// names beginning with ".", which hold a receiver's index and staging files, and not a
// receiver's reports.sqlite with its -wal and -shm files), otherwise the name itself. False with `problem` set when the directory cannot be listed.
bool ExpandInput(const std::string& name, std::vector<std::string>& inputs, std::string& problem);

}  // namespace cefdump

#endif
