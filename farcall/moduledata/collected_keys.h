// The settings keys that the agent collects: the collection table (each module's name and the
// keys under which it announces its data files) and the modules whose entries name crash-dump
// patterns. One home for the collection cycle, the crash check and the warning that names an
// announced key the agent never uses.
#ifndef FARCALL_MODULEDATA_COLLECTED_KEYS_H
#define FARCALL_MODULEDATA_COLLECTED_KEYS_H

#include <array>
#include <map>
#include <string>
#include <vector>

namespace farcall {

// Module name -> its data-file keys, in order; iterated in byte order of the module name.
const std::map<std::string, std::vector<std::string>>& CollectionTable();

// The modules whose entries name crash-dump patterns, in the order they are searched.
extern const std::array<const char*, 9> kCrashDumpModules;

// Whether the agent reads `key` of the settings dictionary: a data-file key of the collection
// table or a crash-dump module.
bool IsCollectedKey(const std::string& key);

}  // namespace farcall

#endif
