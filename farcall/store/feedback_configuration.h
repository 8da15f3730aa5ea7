// The feedback configuration as two files of the same format: the administrator's, under /etc
// (named by TL_FEEDBACK_CONFIG; the service's unit names it), and the module's own
// "CustomerExperience_Feedback.xml" in the data directory. The administrator's file is read
// first and the data directory's over it, element by element: where both set an element, the data
// directory's file wins; what it leaves unset keeps the administrator's value. A file that does
// not parse counts as no file, whatever it held before its fault.
//
// The agent, the component-status object and tlhost status read it through this one function, so
// all three agree on what is in force.
#ifndef FARCALL_STORE_FEEDBACK_CONFIGURATION_H
#define FARCALL_STORE_FEEDBACK_CONFIGURATION_H

#include <cstdint>
#include <string>

#include "farcall/store/farcall_xml_mgr.h"

namespace farcall {

inline constexpr char kAdministratorConfigurationSetting[] = "TL_FEEDBACK_CONFIG";

struct ConfigurationFiles {
  std::wstring administratorFile;  // empty: none is named
  std::wstring dataDirectoryFile;
  uint32_t administratorCode = 0;  // XmlParser::parseFile's answer; meaningless when none is named
  uint32_t dataDirectoryCode = 0;
  // True when a file parsed: `handler` holds the values in force. False: the built-in values hold.
  bool anyParsed = false;
};

// The administrator's file as TL_FEEDBACK_CONFIG names it now (empty when unset).
std::wstring AdministratorConfigurationFile();

// Reads both files into `handler` as the header says. Logs nothing: each caller tells its reader
// in its own words.
void ReadConfigurationFiles(ConfigurationFiles& files, FarcallXmlMgr& handler);

}  // namespace farcall

#endif
