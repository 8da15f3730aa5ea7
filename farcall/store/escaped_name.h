// A name is bytes: in the store's line files whatever could break a line or its tab-separated
// columns (a control byte, DEL, a backslash) is written as \xHH, and read back the same way.
#ifndef FARCALL_STORE_ESCAPED_NAME_H
#define FARCALL_STORE_ESCAPED_NAME_H

#include <string>

namespace farcall {

std::string EscapedName(const std::string& name);
// The bytes an EscapedName text stands for; false when the text is not one.
bool UnescapedName(const std::string& text, std::string& name);

}  // namespace farcall

#endif
