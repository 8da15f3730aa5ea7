// The example module's usage data, written with the library's module data writer under the path
// it announces: the feedback module reads it whole into its next report and then deletes it.
#ifndef EXAMPLES_MODULE_DATA_H
#define EXAMPLES_MODULE_DATA_H

#include <string>

namespace example {

// Writes the data file; answers 0, or a TL_STATUSCODE with `systemError` set for a file error.
int WriteModuleData(const std::string& path, int& systemError);

}  // namespace example

#endif
