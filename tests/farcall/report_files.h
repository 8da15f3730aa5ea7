// Reading report files back with the module's own reader, so tests compare whole trees.
#ifndef TESTS_FARCALL_REPORT_FILES_H
#define TESTS_FARCALL_REPORT_FILES_H

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "tests/support/temp_dir.h"

// Failed comparisons of trees print their bencode text.
inline void PrintTo(const CBencode& value, std::ostream* os) {
  CBencodeStream stream(L"", false);
  const_cast<CBencode&>(value).Externalize(stream);
  *os << stream.Content();
}
inline void PrintTo(const CBencodeDictionary& value, std::ostream* os) {
  PrintTo(static_cast<const CBencode&>(value), os);
}
inline void PrintTo(const CBencodeList& value, std::ostream* os) {
  PrintTo(static_cast<const CBencode&>(value), os);
}

namespace testsupport {

// A value read from bencode text; null when the text is not one whole value of that kind.
template <typename Value>
std::unique_ptr<Value> ParseBencode(const std::string& text) {
  auto value = std::make_unique<Value>(true);
  CBencodeStream stream(L"", false);
  stream.Assign(text);
  if (!value->Internalize(stream)) return nullptr;
  return value;
}

// A stored report: [7, machine id, 3, [start, end, level 3]].
struct Report {
  std::unique_ptr<CBencodeList> root;
  CBencodeDictionary* level3 = nullptr;  // borrowed from root
  int64_t start = -1;
  int64_t end = -1;

  // Level 3's dictionary under "QualityImprovementData" / `key`; null when absent.
  CBencodeDictionary* Quality(const std::string& key) const {
    CBencodeDictionary* quality = nullptr;
    CBencodeDictionary* inner = nullptr;
    if (level3 == nullptr || !level3->Get("QualityImprovementData", quality, false) ||
        !quality->Get(key, inner, false)) {
      return nullptr;
    }
    return inner;
  }
};

// Reads and checks the report's shape; a failed expectation when it has another.
inline Report ReadReport(const std::string& path) {
  Report report;
  report.root = ParseBencode<CBencodeList>(ReadFile(path));
  EXPECT_TRUE(report.root) << path;
  if (!report.root || report.root->Count() != 4) return report;
  auto* level2 = dynamic_cast<CBencodeList*>((*report.root)[3]);
  EXPECT_TRUE(level2 != nullptr && level2->Count() == 3) << path;
  if (level2 == nullptr || level2->Count() != 3) return report;
  (*level2)[0]->Get(report.start);
  (*level2)[1]->Get(report.end);
  report.level3 = dynamic_cast<CBencodeDictionary*>((*level2)[2]);
  return report;
}

}  // namespace testsupport

#endif
