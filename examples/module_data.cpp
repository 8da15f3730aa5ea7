/*
 * Fills a CModuleDataWriter with a few example usage values and has it write them to `path`, or
 * answers the first failed status without writing.
 */
#include "module_data.h"

#include "farcall/module_data_writer.h"

namespace example {

int WriteModuleData(const std::string& path, int& systemError) {
  systemError = 0;
  CModuleDataWriter data;
  CModuleDataWriter::Container usage = 0;
  // Braced initialisers run left to right, so SetDictionary and SetList come before the steps that
  // use `usage` and `recent`.
  CModuleDataWriter::Container recent = 0;
  // Each step answers a status; the first one that fails decides.
  const TL_STATUSCODE steps[] = {
      data.SetInteger(CModuleDataWriter::kTopLevel, "Launches", 3),
      data.SetString(CModuleDataWriter::kTopLevel, "Module", "example"),
      data.SetDictionary(CModuleDataWriter::kTopLevel, "Usage", usage),
      data.SetList(usage, "Recent", recent),
      data.AppendString(recent, "connect"),
      data.AppendString(recent, "split"),
  };
  for (const TL_STATUSCODE status : steps) {
    if (status != TL_STATUS_SUCCESS) return status;
  }
  return data.WriteFile(path, &systemError);
}

}  // namespace example
