// cefdump and its JSON formatter: what an administrator sees for valid and malformed files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "farcall/bencode/bencode_limits.h"
#include "tests/support/temp_dir.h"
#include "tools/cefdump/cef_json.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Json(const std::string& bytes, size_t maxString = cefjson::kNoCut) {
  std::string json, error;
  const int rc = cefjson::FormatBencodeAsJson(bytes, maxString, json, error);
  return rc == 0 ? json : "error " + std::to_string(rc) + ": " + error;
}

TEST(CefJson, FormatsEachKindOfValue) {
  EXPECT_EQ(Json("d1:bi-7e1:a3:xyze"), "{\n  \"a\": \"xyz\",\n  \"b\": -7\n}");
  EXPECT_EQ(Json("li1el0:ee"), "[\n  1,\n  [\n    \"\"\n  ]\n]");
  EXPECT_EQ(Json("le"), "[]");
  EXPECT_EQ(Json(""), "{}");
  EXPECT_EQ(Json("de"), "{}");
}

TEST(CefJson, StringsPrintableOrBase64) {
  struct Case {
    std::string bencode;
    size_t maxString;
    std::string json;
  };
  const Case cases[] = {
      {"d1:s9:tab\there\"e", cefjson::kNoCut, "\"tab\\there\\\"\""},
      {"d1:s7:gr\xc3\xbc\xc3\x9f" "ee", cefjson::kNoCut, "\"gr\xc3\xbc\xc3\x9f" "e\""},
      {"d1:s3:\x01\x02\x03" "e", cefjson::kNoCut, "{\n    \"base64\": \"AQID\"\n  }"},
      {"d1:s2:\xc3(e", cefjson::kNoCut, "{\n    \"base64\": \"wyg=\"\n  }"},           // invalid UTF-8
      {"d1:s3:\xed\xa0\x80" "e", cefjson::kNoCut, "{\n    \"base64\": \"7aCA\"\n  }"},  // a surrogate
      {"d1:s5:helloe", 3, "{\n    \"text\": \"hel\",\n    \"length\": 5\n  }"},
      {"d1:s5:helloe", 5, "\"hello\""},
      {"d1:s5:helloe", 0, "{\n    \"text\": \"\",\n    \"length\": 5\n  }"},  // lengths only
      {"d1:s0:e", 0, "\"\""},
      // The cut does not split a character: 2 bytes of "ü" (2 bytes) after "a" keep only "a".
      {"d1:s3:a\xc3\xbc" "e", 2, "{\n    \"text\": \"a\",\n    \"length\": 3\n  }"},
      {"d1:s4:\x01\x02\x03\x04" "e", 2, "{\n    \"base64\": \"AQI=\",\n    \"length\": 4\n  }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.bencode, c.maxString), "{\n  \"s\": " + c.json + "\n}") << c.bencode;
  }
}

TEST(CefJson, KeysAreEscapedAndInvalidUtf8KeysEncoded) {
  EXPECT_EQ(Json("d2:a\x01i1e2:\xff\xfei2ee"),
            "{\n  \"a\\u0001\": 1,\n  \"base64://4=\": 2\n}");
}

TEST(CefJson, MalformedOrOversizedInputIsRefusedWithTheReadersMessages) {
  std::string json = "untouched", error;
  EXPECT_EQ(cefjson::FormatBencodeAsJson("d1:ai1e1:ai2ee", 0, json, error), 3);
  EXPECT_EQ(json, "untouched");
  EXPECT_EQ(error, "Failed to internalize key string\nreading stopped at byte 10");
  EXPECT_EQ(cefjson::FormatBencodeAsJson("li1e", 0, json, error), 3);
  EXPECT_NE(error.find("Failed to internalize list item identifier"), std::string::npos);
  EXPECT_EQ(cefjson::FormatBencodeAsJson(std::string(bencode::kMaxReportFileSize + 1, 'l'), 0, json, error), 3);
  EXPECT_EQ(error, "File size exceeds maximum limit");
  EXPECT_EQ(cefjson::FormatBencodeAsJson(std::string(100000, 'l'), 0, json, error), 3);
  EXPECT_NE(error.find("Bencode nesting deeper than maximum permitted limit (256)"), std::string::npos);
}

// A crash report may be up to 16 MiB with its dump in one string: above the bounds the module keeps
// for files from outside (10 MiB a file, 512 KiB a string), and still readable here.
TEST(CefJson, ReadsEveryReportTheModuleCanWrite) {
  const std::string dump(bencode::kMaxReportFileSize - 64, 'A');
  const std::string report = "d4:Dump" + std::to_string(dump.size()) + ":" + dump + "e";
  std::string json, error;
  ASSERT_EQ(cefjson::FormatBencodeAsJson(report, 4, json, error), 0) << error;
  EXPECT_EQ(json, "{\n  \"Dump\": {\n    \"text\": \"AAAA\",\n    \"length\": " +
                      std::to_string(dump.size()) + "\n  }\n}");
}

TEST(CefJson, CompactLayoutIsOneLineOfValidJson) {
  std::string json, error;
  ASSERT_EQ(cefjson::FormatBencodeAsJson("d1:ali1e3:a\nbe2:\xff\xfe" "2:\x01\x02" "1:s5:helloe", 3, json,
                                         error, cefjson::Layout::kCompact),
            0)
      << error;
  EXPECT_EQ(json, "{\"a\":[1,\"a\\nb\"],\"s\":{\"text\":\"hel\",\"length\":5},"
                  "\"base64://4=\":{\"base64\":\"AQI=\"}}");
  EXPECT_EQ(cefjson::JsonValue("x\"\n"), "\"x\\\"\\n\"");
  EXPECT_EQ(cefjson::JsonValue("\xff"), "{\"base64\":\"/w==\"}");
}

// Runs the tool; answers its exit status with its standard output and error captured.
class CefdumpTool : public ::testing::Test {
 protected:
  // `args` may end in a redirection and `before` be a command piped into the tool.
  int Run(const std::string& args, const std::string& before = "") {
    const std::string command = before + std::string(CEFDUMP_PATH) + " " + args + " >" +
                                dir_.File("out") + " 2>" + dir_.File("err");
    const int rc = std::system(command.c_str());
    out_ = ReadFile(dir_.File("out"));
    err_ = ReadFile(dir_.File("err"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  testsupport::TempDir dir_;
  std::string out_, err_;
};

TEST_F(CefdumpTool, ExitStatusTellsWhatWentWrong) {
  WriteFile(dir_.File("ok.ben"), "d1:ai1ee");
  WriteFile(dir_.File("bad.ben"), "d1:ai1e");
  // Past the largest report, even as a post body ("data=" and the report).
  WriteFile(dir_.File("big.ben"), std::string(bencode::kMaxReportFileSize + 6, 'd'));
  EXPECT_EQ(Run(dir_.File("ok.ben")), 0);
  EXPECT_EQ(out_, "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(Run("--max-string 4 " + dir_.File("ok.ben")), 0);
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Run("--max-string"), 2);
  EXPECT_EQ(Run("--max-string -1 " + dir_.File("ok.ben")), 2);
  EXPECT_EQ(Run("--bogus " + dir_.File("ok.ben")), 2);
  EXPECT_EQ(Run(dir_.File("bad.ben")), 3);
  EXPECT_NE(err_.find("bad.ben: Failed to internalize key string"), std::string::npos) << err_;
  EXPECT_EQ(Run(dir_.File("big.ben")), 3);
  EXPECT_NE(err_.find("File size exceeds maximum limit"), std::string::npos) << err_;
  EXPECT_EQ(Run(dir_.File("missing.ben")), 4);
  // Later files are still shown; the first failure decides the status.
  EXPECT_EQ(Run(dir_.File("bad.ben") + " " + dir_.File("missing.ben") + " " + dir_.File("ok.ben")), 3);
  EXPECT_EQ(out_, "{\n  \"a\": 1\n}\n");
}

TEST_F(CefdumpTool, NeverCreatesOrChangesAFile) {
  EXPECT_EQ(Run(dir_.File("missing.ben")), 4);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.ben")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.ben.temp")));
  WriteFile(dir_.File("report.cef"), "li7e5:abcdee");
  const auto before = std::filesystem::last_write_time(dir_.File("report.cef"));
  EXPECT_EQ(Run(dir_.File("report.cef")), 0);
  EXPECT_EQ(out_, "[\n  7,\n  \"abcde\"\n]\n");
  EXPECT_EQ(Run("--max-string 0 " + dir_.File("report.cef")), 0);
  EXPECT_EQ(out_, "[\n  7,\n  {\n    \"text\": \"\",\n    \"length\": 5\n  }\n]\n");
  EXPECT_EQ(ReadFile(dir_.File("report.cef")), "li7e5:abcdee");
  EXPECT_EQ(std::filesystem::last_write_time(dir_.File("report.cef")), before);
}

// A module's developer hears, by the agent's own rules, whether a file would reach a report.
TEST_F(CefdumpTool, CheckModuleSaysWhetherTheAgentWouldTakeAFileAndWhyNot) {
  std::string deep = "de";
  for (int i = 1; i < 251; ++i) deep = "d1:k" + deep + "e";  // 251 levels
  WriteFile(dir_.File("ok.ben"), "d1:ai1ee");
  WriteFile(dir_.File("list.ben"), "l1:ae");
  WriteFile(dir_.File("long.ben"), "d1:s524289:" + std::string(524289, 's') + "e");
  WriteFile(dir_.File("deep.ben"), deep);
  WriteFile(dir_.File("deeper.ben"), "d1:k" + deep + "e");
  WriteFile(dir_.File("big.ben"), std::string(bencode::kMaxFileSize + 1, 'd'));
  std::filesystem::create_symlink(dir_.File("ok.ben"), dir_.File("link.ben"));
  struct Case {
    const char* file;
    int status;
    std::string verdict;
  } const cases[] = {
      {"ok.ben", 0, "would be read: a dictionary in 8 bytes"},
      {"list.ben", 3, "would be refused: its top level is not a dictionary"},
      {"long.ben", 3, "would be refused: it is not valid bencode (Illegal bencode string); reading "
                      "stopped at byte 10"},
      {"deep.ben", 0, "would be read: a dictionary in 1252 bytes; as a posture check (PostureCheck, "
                      "ElevatedPostureCheck) it would be refused: it is not valid bencode (Bencode "
                      "nesting deeper than maximum permitted limit (250)); reading stopped at byte "
                      "1001"},
      {"deeper.ben", 3, "would be refused: it is not valid bencode (Bencode nesting deeper than "
                        "maximum permitted limit (251)); reading stopped at byte 1005"},
      {"big.ben", 3, "would be refused: it is larger than 10485760 bytes"},
      {"link.ben", 4, "would be refused: it is a symbolic link, which is never followed"},
      {"missing.ben", 4, "does not exist: the agent would create it empty and report an empty "
                         "dictionary for it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run("--check-module " + dir_.File(c.file)), c.status) << c.file;
    EXPECT_EQ(out_, dir_.File(c.file) + ": " + c.verdict + "\n");
    EXPECT_EQ(err_, "") << c.file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.ben")));
  // A name relative to the working directory is the file there.
  EXPECT_EQ(Run("--check-module ok.ben", "cd " + dir_.path() + " && "), 0);
  EXPECT_EQ(out_, "ok.ben: would be read: a dictionary in 8 bytes\n");
  EXPECT_EQ(Run("--check-module --jsonl " + dir_.File("ok.ben")), 2);
}

// The SHA-256 that sha256sum gives for `bytes`.
std::string Sha256sum(testsupport::TempDir& dir, const std::string& bytes) {
  WriteFile(dir.File("digest.in"), bytes);
  const std::string command = "sha256sum " + dir.File("digest.in") + " >" + dir.File("digest.out");
  EXPECT_EQ(std::system(command.c_str()), 0);
  return ReadFile(dir.File("digest.out")).substr(0, 64);
}

std::string ReportLine(const std::string& file, const std::string& sha256, size_t size,
                       bool dataPrefix, const std::string& report) {
  return "{\"file\":\"" + file + "\",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + sha256 +
         "\",\"data_prefix\":" + (dataPrefix ? "true" : "false") + ",\"report\":" + report + "}\n";
}

// Every file keeps its line, in order, bad ones included; a post body is read as its report, and
// the digest is the report's, as sha256sum and the module's ledger give it.
TEST_F(CefdumpTool, JsonLinesKeepEachFileOnItsOwnLine) {
  const std::string ok = "d1:ai1ee", other = "li7e2:\x01\x02" "e";
  WriteFile(dir_.File("1.cef"), ok);
  WriteFile(dir_.File("2.cef"), "d1:ai1e");
  WriteFile(dir_.File("4.body"), "data=" + other);
  const std::string okSum = Sha256sum(dir_, ok), otherSum = Sha256sum(dir_, other);
  const std::string badSum = Sha256sum(dir_, "d1:ai1e");
  EXPECT_EQ(Run("--jsonl " + dir_.File("1.cef") + " " + dir_.File("2.cef") + " " +
                dir_.File("3.cef") + " " + dir_.File("4.body")),
            3);
  EXPECT_EQ(out_, ReportLine(dir_.File("1.cef"), okSum, 8, false, "{\"a\":1}") +
                      "{\"file\":\"" + dir_.File("2.cef") + "\",\"size\":7,\"sha256\":\"" + badSum +
                      "\",\"data_prefix\":false,\"error\":\"Failed to read integer value\\n"
                      "Illegal bencode string\\nFailed to internalize key string\\n"
                      "reading stopped at byte 7\"}\n"
                      "{\"file\":\"" + dir_.File("3.cef") + "\",\"error\":\"No such file or directory\"}\n" +
                      ReportLine(dir_.File("4.body"), otherSum, other.size(), true,
                                 "[7,{\"base64\":\"AQI=\"}]"));
  EXPECT_EQ(err_, "");
  EXPECT_EQ(Run("--jsonl " + dir_.File("1.cef") + " " + dir_.File("4.body")), 0);
  // Without --jsonl a post body is read as its report too.
  EXPECT_EQ(Run(dir_.File("4.body")), 0);
  EXPECT_EQ(out_, "[\n  7,\n  {\n    \"base64\": \"AQI=\"\n  }\n]\n");
}

TEST_F(CefdumpTool, ReadsStandardInputAndPipes) {
  const std::string body = "data=d1:ai1ee";
  WriteFile(dir_.File("in"), body);
  const std::string sum = Sha256sum(dir_, "d1:ai1ee");
  struct Case {
    std::string args, before, file;
  } const cases[] = {
      {"--jsonl - <" + dir_.File("in"), "", "-"},
      {"--jsonl -", "cat " + dir_.File("in") + " | ", "-"},
      {"--jsonl /dev/stdin", "cat " + dir_.File("in") + " | ", "/dev/stdin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args, c.before), 0) << c.args << err_;
    EXPECT_EQ(out_, ReportLine(c.file, sum, 8, true, "{\"a\":1}")) << c.args;
  }
  EXPECT_EQ(Run("--jsonl - </dev/null"), 0);
  EXPECT_EQ(out_, ReportLine("-", Sha256sum(dir_, ""), 0, false, "{}"));
}

// A directory stands for its files in name order: the receiver's store is read as it is, its
// hidden index and any subdirectory passed over.
TEST_F(CefdumpTool, ADirectoryIsReadFileByFileInNameOrder) {
  testsupport::TempDir store;
  WriteFile(store.File("post-000002.body"), "data=d1:bi2ee");
  WriteFile(store.File("post-000001.body"), "data=d1:ai1ee");
  WriteFile(store.File(".index.jsonl"), "{}\n");
  std::filesystem::create_directory(store.File("sub"));
  const std::string expected =
      ReportLine(store.File("post-000001.body"), Sha256sum(dir_, "d1:ai1ee"), 8, true, "{\"a\":1}") +
      ReportLine(store.File("post-000002.body"), Sha256sum(dir_, "d1:bi2ee"), 8, true, "{\"b\":2}");
  EXPECT_EQ(Run("--jsonl " + store.path()), 0) << err_;
  EXPECT_EQ(out_, expected);
  EXPECT_EQ(Run("--jsonl " + store.path() + "/"), 0) << err_;
  EXPECT_EQ(out_, expected);
}

// Each file is closed before the next is opened: a directory of many more files than the process
// may hold open at once goes through whole.
TEST_F(CefdumpTool, ManyFilesGoThroughOneProcess) {
  testsupport::TempDir many;
  const int files = 300;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "post-%06d.body", i);
    WriteFile(many.File(name), "data=d1:ai" + std::to_string(i) + "ee");
  }
  EXPECT_EQ(Run("--jsonl " + many.path(), "ulimit -n 32; "), 0) << err_;
  size_t at = 0;
  for (int i = 0; i < files; ++i) {
    const size_t end = out_.find('\n', at);
    ASSERT_NE(end, std::string::npos) << i;
    EXPECT_NE(out_.substr(at, end - at).find("\"report\":{\"a\":" + std::to_string(i) + "}}"),
              std::string::npos)
        << i;
    at = end + 1;
  }
  EXPECT_EQ(at, out_.size());
}

}  // namespace

namespace {

// --records takes what --jsonl takes: a directory's reports (not a receiver's database beside
// them), a line each, the report's record or why there is none; the lines are the schema's.
TEST_F(CefdumpTool, RecordsNameEachReportOfADirectoryAndCheckAgainstTheSchema) {
  std::filesystem::create_directory(dir_.File("store"));
  WriteFile(dir_.File("store/post-000001.body"),
            "data=li7e4:cd96i3eli1799126619ei1799127219ed10:CustomerId4:acme9:MachineId4:cd969:TLVersion"
            "10:4.10.04065eee");
  WriteFile(dir_.File("store/post-000002.body"), "data=d1:ai1ee");
  WriteFile(dir_.File("store/reports.sqlite"), "SQLite format 3");
  WriteFile(dir_.File("store/reports.sqlite-wal"), "");
  EXPECT_EQ(Run("--records " + dir_.File("store")), 3);
  const std::string prefix = "{\"file\":\"" + dir_.File("store/post-00000");
  ASSERT_EQ(out_.find(prefix + "1.body\",\"size\":102,"), 0u) << out_;
  EXPECT_NE(out_.find("\"kind\":\"feedback\",\"machine_id\":\"cd96\",\"udid\":null,\"customer_id\":\"acme\""),
            std::string::npos) << out_;
  EXPECT_NE(out_.find("\n" + prefix + "2.body\",\"size\":8,"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"error\":\"not a report"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("sqlite"), std::string::npos) << out_;
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 2);
  WriteFile(dir_.File("records.jsonl"), out_);
  const std::string check = FARCALL_PYTHON3 " -B " FARCALL_SOURCE_DIR "/tests/tools/check_records.py " FARCALL_SOURCE_DIR
                            "/doc/report-record.schema.json " + dir_.File("records.jsonl");
  EXPECT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(Run("--records " + dir_.File("store/post-000001.body")), 0);
  EXPECT_EQ(Run("--jsonl --records " + dir_.File("store")), 2);
}

}  // namespace
