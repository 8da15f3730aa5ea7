#include "farcall/store/key_value_text.h"

namespace farcall {

namespace {

void AddLine(std::string line, std::map<std::string, std::string>& map) {
  // Keys and values end at a zero byte, as the C strings the format was made for.
  const size_t zero = line.find('\0');
  if (zero != std::string::npos) line.resize(zero);
  if (line.empty() || line[0] == '#') return;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string key = line.substr(0, colon);
  // Byte-wise ASCII lowering: what tolower does in the C locale, whatever the process's locale.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const size_t end = line.find_first_of("\r\n", colon + 1);
  map[key] = line.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
}

}  // namespace

void ParseKeyValueText(const std::string& content, std::map<std::string, std::string>& map) {
  size_t start = 0;
  while (start < content.size()) {
    size_t lf = content.find('\n', start);
    if (lf == std::string::npos) lf = content.size();
    AddLine(content.substr(start, lf - start), map);
    start = lf + 1;
  }
}

}  // namespace farcall
