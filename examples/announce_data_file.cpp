/*
 * Puts two entries into the host's settings; null settings give false.
 */
#include "announce_data_file.h"

namespace example {

bool AnnounceDataFile(IBencodeSettings* settings, const std::string& dataFile,
                      const std::string& dumpPattern) {
  if (settings == nullptr) return false;
  const bool file = settings->Insert(kSettingsTag, dataFile.c_str(), false);
  // Runs even when the first insert failed, so each entry gets its attempt.
  const bool dumps = settings->Insert(kModuleName, dumpPattern.c_str(), true);
  return file && dumps;
}

}  // namespace example
