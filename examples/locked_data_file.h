// Writing the module's data file the way the feedback module expects: under an exclusive flock
// for the whole write, so the feedback module never reads it half written (it sees a sharing
// violation instead and tries again later).
#ifndef EXAMPLES_LOCKED_DATA_FILE_H
#define EXAMPLES_LOCKED_DATA_FILE_H

#include <string>

namespace example {

// Replaces the file's content; answers 0 or the errno of the step that failed.
int WriteLockedDataFile(const std::string& path, const std::string& content);

}  // namespace example

#endif
