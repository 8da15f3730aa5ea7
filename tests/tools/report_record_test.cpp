// Named records of reports: the fields by name, one type per field, and every record valid
// against the schema in doc/.
#include "tools/cefrecord/report_record.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostservices/sha256.h"
#include "tests/support/temp_dir.h"
#include "tools/cefrecord/record_line.h"

namespace {

using cefrecord::BuildRecord;
using cefrecord::RecordJson;
using cefrecord::ReportRecord;

std::string B(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A report as the module writes it, with `level3` the entries after MachineId (keys in order).
std::string Report(const std::string& quality, const std::string& extra = "") {
  return "li7e" + B("cd96") + "i3eli1799126619ei1799127219ed" + B("CustomerId") + B("acme") +
         B("FarcallFormatVersion") + B("1.0") + B("MachineId") + B("cd96") + B("OSDetails") + "d" +
         B("OSBuildVersion") + "i0e" + B("OSLocale") + B("C.UTF-8") + B("OSMajorVersion") + "i6e" +
         B("OSName") + B("Linux") + "e" + B("QualityImprovementData") + quality + B("TLVersion") +
         B("4.10.04065") + extra + "eee";
}

std::string Base64Lines(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                              reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
  for (size_t at = 64; at < text.size(); at += 65) text.insert(at, "\n");  // as the module breaks it
  return text;
}

// Every record a test makes is checked against the schema.
class ReportRecordTest : public ::testing::Test {
 protected:
  ~ReportRecordTest() override {
    if (lines_.empty()) return;
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    testsupport::WriteFile(dir_.File("records.jsonl"), all);
    const std::string command = FARCALL_PYTHON3 " -B " FARCALL_SOURCE_DIR "/tests/tools/check_records.py " FARCALL_SOURCE_DIR
                                "/doc/report-record.schema.json " + dir_.File("records.jsonl");
    EXPECT_EQ(std::system(command.c_str()), 0) << all;
  }
  ReportRecord Build(const std::string& report) {
    ReportRecord record;
    std::string problem;
    EXPECT_TRUE(BuildRecord(report, record, problem)) << problem;
    lines_.push_back(RecordJson("r.cef", record));
    return record;
  }
  std::string Line(const std::string& report) {
    Build(report);
    return lines_.back();
  }
  testsupport::TempDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(ReportRecordTest, NamesEveryFieldOfAFeedbackReport) {
  const std::string report = Report("d" + B("ModuleData") + "d" + B("TunnelModule") + "d" + B("Opened") + "i3eee" + "e",
                                    B("UDID") + B("6258"));
  const ReportRecord r = Build(report);
  EXPECT_EQ(r.sha256, tl::Sha256Hex(report.data(), report.size()));
  EXPECT_EQ(r.size, report.size());
  EXPECT_FALSE(r.crash);
  EXPECT_EQ(r.machineId, "cd96");
  EXPECT_EQ(r.udid.value_or("-"), "6258");
  EXPECT_EQ(r.customerId.value_or("-"), "acme");
  EXPECT_FALSE(r.dnsHash.has_value());
  EXPECT_EQ(r.clientVersion, "4.10.04065");
  EXPECT_EQ(r.periodStart, 1799126619);
  EXPECT_EQ(r.os.majorVersion.value_or(-1), 6);
  EXPECT_FALSE(r.os.minorVersion.has_value());
  EXPECT_EQ(r.os.name.value_or("-"), "Linux");
  EXPECT_EQ(lines_.back(),
            "{\"file\":\"r.cef\",\"size\":" + std::to_string(report.size()) + ",\"sha256\":\"" + r.sha256 +
                "\",\"kind\":\"feedback\",\"machine_id\":\"cd96\",\"udid\":\"6258\",\"customer_id\":\"acme\","
                "\"client_version\":\"4.10.04065\",\"format_version\":\"1.0\","
                "\"period_start\":\"2027-01-05T05:23:39Z\",\"period_start_unix\":1799126619,"
                "\"period_end\":\"2027-01-05T05:33:39Z\",\"period_end_unix\":1799127219,"
                "\"os\":{\"type\":null,\"major_version\":6,\"minor_version\":null,\"build_version\":0,"
                "\"version_details\":null,\"name\":\"Linux\",\"locale\":\"C.UTF-8\"},\"dns_hash\":null,"
                "\"modules\":{\"TunnelModule\":{\"has_data\":true,\"data\":{\"Opened\":3}}},"
                "\"crash_module\":null,\"crash_size\":null,\"crash_sha256\":null}");
}

// {} is "no new file"; a module of two tags nests one level deeper; anything else is data.
TEST_F(ReportRecordTest, HasDataIsTrueExactlyWhenSomethingBelowIsNotAnEmptyDictionary) {
  const struct {
    std::string data;
    bool hasData;
  } cases[] = {
      {"de", false},
      {"d" + B("PostureCheck") + "de" + B("ElevatedPostureCheck") + "dee", false},
      {"d" + B("PostureCheck") + "de" + B("ElevatedPostureCheck") + "d" + B("Elevated") + "i0eee", true},
      {"d" + B("Opened") + "i0ee", true},
      {"d" + B("Names") + "lee", true},
      {"d" + B("Note") + B("") + "e", true},
  };
  for (const auto& c : cases) {
    const ReportRecord r = Build(Report("d" + B("ModuleData") + "d" + B("M") + c.data + "ee"));
    ASSERT_EQ(r.modules.size(), 1u) << c.data;
    EXPECT_EQ(r.modules[0].hasData, c.hasData) << c.data;
  }
}

// A field has one type: valid UTF-8 is a string whatever it holds, only other bytes are base64.
TEST_F(ReportRecordTest, ValidUtf8IsAStringWithItsControlCharactersEscapedOtherBytesBase64) {
  const struct {
    std::string udid;
    std::string json;
  } cases[] = {
      {"a\x01" "b\n", "\"a\\u0001b\\n\""},
      {"gr\xc3\xbc\xc3\x9f" "e", "\"gr\xc3\xbc\xc3\x9f" "e\""},
      {"\x7f\"\\", "\"\\u007f\\\"\\\\\""},
      {"\xff\xfe", "{\"base64\":\"//4=\"}"},
      {"\xed\xa0\x80", "{\"base64\":\"7aCA\"}"},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    const std::string line = Line(Report("de", B("UDID") + B(c.udid)));
    EXPECT_NE(line.find("\"udid\":" + c.json + ","), std::string::npos) << line;
  }
  // Module data follows the same rule, and a module name that is not UTF-8 stays a JSON key.
  const std::string line = Line(Report("d" + B("ModuleData") + "d" + B("\xff") + "d" + B("k") + B("a\tb") + "eee"));
  EXPECT_NE(line.find("\"modules\":{\"base64:/w==\":{\"has_data\":true,\"data\":{\"k\":\"a\\tb\"}}}"), std::string::npos)
      << line;
  EXPECT_EQ(cefrecord::ColumnText("\xff"), "base64:/w==");
  EXPECT_EQ(cefrecord::ColumnText("a'); DROP TABLE reports; --"), "a'); DROP TABLE reports; --");
}

TEST_F(ReportRecordTest, ACrashReportNamesItsModuleAndTheDumpsSizeAndDigest) {
  std::string dump;
  for (int i = 0; i < 3000; ++i) dump += static_cast<char>(i * 7);
  const ReportRecord r = Build(Report("d" + B("CrashReports") + "d" + B("TunnelModule") + "d" + B("CrashData") +
                                      B(Base64Lines(dump)) + "eee"));
  EXPECT_TRUE(r.crash);
  EXPECT_EQ(r.crashModule.value_or("-"), "TunnelModule");
  EXPECT_EQ(r.crashSize.value_or(0), 3000u);
  EXPECT_EQ(r.crashSha256.value_or("-"), tl::Sha256Hex(dump.data(), dump.size()));
  // A dump that is not base64 leaves its size and digest unknown; the report is still a record.
  const ReportRecord bad = Build(Report("d" + B("CrashReports") + "d" + B("UiModule") + "d" + B("CrashData") + B("*!") + "eee"));
  EXPECT_TRUE(bad.crash);
  EXPECT_EQ(bad.crashModule.value_or("-"), "UiModule");
  EXPECT_FALSE(bad.crashSize.has_value());
  EXPECT_FALSE(bad.crashSha256.has_value());
}

TEST_F(ReportRecordTest, WhatIsNotShapedAsAReportGetsAReason) {
  const std::string cases[] = {
      "d1:ai1ee",                                                // a dictionary
      "li7e" + B("m") + "i3ee",                                   // no level 2
      "li7e" + B("m") + "i3el" + B("x") + "i1edee",               // a period that is not a time
      "li7e" + B("m") + "i3eli-1ei1edee",                         // before 1970
      "li7e" + B("m") + "i3eli1ei2ed" + B("TLVersion") + B("4") + "eee",  // no MachineId
      "li7e" + B("m") + "i3eli1ei2ed" + B("MachineId") + "i5e" + B("TLVersion") + B("4") + "eee",
      "li7e",  // not bencode
  };
  for (const std::string& c : cases) {
    ReportRecord r;
    std::string problem;
    EXPECT_FALSE(BuildRecord(c, r, problem)) << c;
    EXPECT_FALSE(problem.empty()) << c;
  }
  // The line for such an input says why, with the digest of what was read.
  int rc = 0;
  lines_.push_back(cefrecord::RecordLine("x.body", rc, "data=d1:ai1ee", ""));
  EXPECT_EQ(rc, 3);
  EXPECT_NE(lines_.back().find("\"data_prefix\":true,\"error\":\"not a report"), std::string::npos) << lines_.back();
  rc = 4;
  lines_.push_back(cefrecord::RecordLine("gone.cef", rc, "", "No such file or directory"));
  EXPECT_EQ(lines_.back(), "{\"file\":\"gone.cef\",\"error\":\"No such file or directory\"}");
}

}  // namespace
