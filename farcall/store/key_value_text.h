// The text of the history and interval-override files: "key:value" lines. Keys are lowered (ASCII
// only), the last line of a key wins, and lines that are empty, start with '#' or hold no ':' are
// skipped; a line and its key end at a zero byte, its value at CR or LF.
#ifndef FARCALL_STORE_KEY_VALUE_TEXT_H
#define FARCALL_STORE_KEY_VALUE_TEXT_H

#include <map>
#include <string>

namespace farcall {

// Adds the lines of `content` to `map`.
void ParseKeyValueText(const std::string& content, std::map<std::string, std::string>& map);

}  // namespace farcall

#endif
