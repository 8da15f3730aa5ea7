// cefdump --check-module: whether the feedback agent would take a module's data file into a
// report, by the agent's own rules (module_data_file.h), and why not.
#ifndef TOOLS_CEFDUMP_MODULE_CHECK_H
#define TOOLS_CEFDUMP_MODULE_CHECK_H

#include <string>

namespace cefdump {

// Checks the module data file `name` (a relative name is taken from the working directory) with
// this process's rights: `verdict` receives one line, "NAME: would be read: ..." or
// "NAME: would be refused: REASON". Answers kInputOk, kInputTooLarge for a file the agent refuses
// for its size or text, or kInputUnopenable for one it cannot open or read. Creates nothing.
int CheckModuleFile(const std::string& name, std::string& verdict);

}  // namespace cefdump

#endif
