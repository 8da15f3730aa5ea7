// Bencode files: loading into a dictionary, writing a list to its own file, and the exclusive,
// whole-or-nothing file rules underneath.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_produced_string.h"
#include "farcall/bencode/bencode_stream.h"
#include "hostservices/applog.h"
#include "platform/text_conversion.h"
#include "tests/bencode/bencode_test_util.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class BencodeFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  tl::ScopedLogCapture log_;
};

TEST_F(BencodeFileTest, LoadsAFileWithItsStatus) {
  struct Case {
    const char* name;
    std::string content;
    int status;
    size_t entries;
    const char* message;
  };
  const Case cases[] = {
      {"valid", "d1:bi1e1:a3:xyze", 0, 2, nullptr},
      {"trailing", "d1:ai1eeGARBAGE", 0, 1, nullptr},
      {"zero ends the text", std::string("d1:ai1ee\0d", 10), 0, 1, nullptr},
      {"empty", "", 0, 0, nullptr},
      {"repeated key", "d1:ai1e1:ai2ee", -3, 0, "Failed to internalize key string"},
      {"a list", "li1ee", -3, 0, "Failed to internalize dictionary type identifier"},
      {"cut off", "d1:ai1e", -3, 0, "Bencode dictionary internalize failed"},
  };
  for (const Case& c : cases) {
    log_.sink().Clear();
    const std::string path = dir_.File("data.ben");
    WriteFile(path, c.content);
    int status = 99;
    CBencodeDictionary d(W(path), status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(d.Count(), c.entries) << c.name;
    EXPECT_FALSE(d.KeepExisting());
    if (c.message != nullptr) {
      EXPECT_TRUE(log_.sink().Contains('E', c.message)) << c.name;
    }
    if (c.status != 0) {
      EXPECT_TRUE(log_.sink().Contains('E', "Bencode dictionary internalize failed"));
    }
  }
}

TEST_F(BencodeFileTest, SizeLimitIsExactlyTenMiB) {
  const std::string path = dir_.File("big.ben");
  // A dictionary text padded after its end to exactly the limit is read.
  std::string content = "d1:ai1ee";
  content.resize(bencode::kMaxFileSize, 'x');
  WriteFile(path, content);
  int status = 99;
  CBencodeDictionary ok(W(path), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ok.Count(), 1u);
  content.push_back('x');
  WriteFile(path, content);
  CBencodeDictionary tooBig(W(path), status);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(tooBig.Count(), 0u);
  EXPECT_TRUE(log_.sink().Contains('E', "File size exceeds maximum limit"));
}

TEST_F(BencodeFileTest, LoadingAMissingFileCreatesItEmpty) {
  const std::string path = dir_.File("missing.ben");
  int status = 99;
  CBencodeDictionary d(W(path), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(BencodeFileTest, LoadFailsOnAFileThatAnotherOpenerHoldsLocked) {
  const std::string path = dir_.File("locked.ben");
  WriteFile(path, "d1:ai1ee");
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  int status = 99;
  CBencodeDictionary d(W(path), status);
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(log_.sink().Contains('E', "Unable to open file for reading"));

  CBencodeList list(false);
  list.Append(int64_t{1});
  list.SetFile(W(path));
  EXPECT_EQ(list.Externalize(), -2);
  EXPECT_TRUE(log_.sink().Contains('E', "Unable to open file for writing"));
  EXPECT_EQ(ReadFile(path), "d1:ai1ee");  // not cut, not replaced
  close(fd);
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path), "li1ee");
}

// A full disk reads as what it is: the system's words stand beside the code of the failed write.
TEST_F(BencodeFileTest, AFailedWriteSaysTheSystemErrorInWords) {
  CBencodeList list(false);
  list.Append(std::string(4096, 'x'));
  list.SetFile(W(dir_.File("full.ben")));
  {
    const testsupport::ScopedFileSizeLimit full(16);
    EXPECT_NE(list.Externalize(), 0);
  }
  bool found = false;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    if (r.message != "WriteFile function failed") continue;
    found = true;
    EXPECT_EQ(tl::FormatLogMessage(r),
              "WriteFile function failed [write -> 0x0000001B: File too large]");
  }
  EXPECT_TRUE(found);
}

// Module data files are named by their modules: a link to one is read; a FIFO, a device or a
// directory in its place is refused at once, whoever holds the other end.
TEST_F(BencodeFileTest, AModuleDataFileMayBeALinkButNeverAFifoOrADevice) {
  WriteFile(dir_.File("real.ben"), "d1:ai1ee");
  ASSERT_EQ(symlink(dir_.File("real.ben").c_str(), dir_.File("link.ben").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.File("fifo.ben").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir_.File("zero.ben").c_str()), 0);
  int status = 99;
  CBencodeDictionary linked(W(dir_.File("link.ben")), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(linked.Count(), 1u);
  for (const char* name : {"fifo.ben", "zero.ben"}) {
    status = 99;
    CBencodeDictionary refused(W(dir_.File(name)), status);
    EXPECT_EQ(status, -2) << name;
  }
  status = 99;
  CBencodeDictionary directory(W(dir_.path()), status);
  EXPECT_EQ(status, -2);
}

// A name is any bytes: one that is not UTF-8 reaches the same file through the wide path, and
// no other file is created beside it.
TEST_F(BencodeFileTest, ANameThatIsNotUtf8LoadsTheFileOfThatName) {
  const std::string path = dir_.File("donn\xe9" "es.ben");
  WriteFile(path, "d1:ai1ee");
  int status = 99;
  CBencodeDictionary d(platform::NameToWide(path), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(d.Count(), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()), 1);
}

TEST_F(BencodeFileTest, LoadWithoutAStreamAnswersMinusFour) {
  CBencodeDictionary d(true);
  EXPECT_EQ(d.Load(), -4);
  CBencodeList list(false);
  EXPECT_EQ(list.Externalize(), -4);
  EXPECT_TRUE(log_.sink().Contains('E', "Bencode stream should be set before calling Externalize"));
}

TEST_F(BencodeFileTest, ListWithoutKeepExistingReplacesTheFileAndKeepsItsItems) {
  const std::string path = dir_.File("report.cef");
  WriteFile(path, "old content that is longer than the new");
  CBencodeList list(false);
  list.Append(std::string("abc"));
  list.SetFile(W(path));
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path), "l3:abce");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Stream()->Content(), "");
  // The directory holds the file and nothing else: no temporary was left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(BencodeFileTest, ListWithKeepExistingNeverOverwrites) {
  const std::string path = dir_.File("out.ben");
  CBencodeList list(true);
  list.Append(int64_t{1});
  list.SetFile(W(path));
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path), "li1ee");
  EXPECT_EQ(list.Count(), 0u);  // written to the file itself: emptied

  list.Append(int64_t{2});
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path), "li1ee");
  EXPECT_EQ(ReadFile(path + ".temp"), "li2ee");
  EXPECT_EQ(list.Count(), 1u);  // went to the temporary name: kept
  list.Append(int64_t{3});
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(path + ".temp"), "li2ei3ee");

  // Reading with keepExisting reads the temporary name.
  CBencodeStream stream(W(path), true);
  EXPECT_EQ(stream.LoadStream(), 0);
  EXPECT_EQ(stream.Content(), "li2ei3ee");
}

// The text is read in pieces of 256 KiB; the first zero byte ends it wherever it lies. A loaded
// text then takes writes over its start and flushes like any other.
TEST_F(BencodeFileTest, LoadedTextEndsAtItsFirstZeroAndCanBeOverwrittenAndFlushed) {
  const size_t kSize = 600000;
  const size_t npos = std::string::npos;
  for (size_t zeroAt : {npos, size_t{5}, size_t{262143}, size_t{262144}, size_t{300000}}) {
    std::string content(kSize, 'x');
    if (zeroAt != npos) content[zeroAt] = '\0';
    if (zeroAt != npos && zeroAt + 1 < kSize) content[zeroAt + 1] = '\0';
    const std::string path = dir_.File("text.ben");
    WriteFile(path, content);
    CBencodeStream stream(W(path), false);
    ASSERT_EQ(stream.LoadStream(), 0) << zeroAt;
    const std::string expected = content.substr(0, zeroAt);
    EXPECT_EQ(stream.Content(), expected) << zeroAt;
    EXPECT_FALSE(stream.MayHoldZero());

    ASSERT_TRUE(stream.SeekWriteStart());
    stream.WriteBytes("ab", 2);
    EXPECT_EQ(stream.Content(), "ab" + expected.substr(2)) << zeroAt;
    bool usedTemporary = true;
    ASSERT_EQ(stream.FlushStream(usedTemporary), 0);
    EXPECT_EQ(ReadFile(path), "ab" + expected.substr(2)) << zeroAt;
  }
}

TEST_F(BencodeFileTest, AListThatCannotBeWrittenOpensNoFile) {
  const std::string path = dir_.File("never.cef");
  CBencodeList list(false);
  CBencodeDictionary* d = nullptr;
  list.Append(d);
  d->Set("k", static_cast<CBencode*>(nullptr));
  list.SetFile(W(path));
  EXPECT_EQ(list.Externalize(), -1);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(list.Stream()->Content(), "");
  EXPECT_TRUE(log_.sink().Contains('E', "Dictionary item is NULL"));
}

// A produced string's bytes are made once, at its place, while the list is written; one whose
// producer fails opens no file, and only the producer says why.
TEST_F(BencodeFileTest, AProducedStringIsMadeAtItsPlaceOrNoFileIsOpened) {
  for (const bool made : {true, false}) {
    const std::string path = dir_.File(made ? "made.ben" : "unmade.ben");
    CBencodeList list(false);
    list.Append("before");
    CBencodeDictionary* d = nullptr;
    list.Append(d);
    size_t calls = 0;
    d->Set("made", new CBencodeProducedString(12, [&](char* out, size_t length) {
             ++calls;
             std::memset(out, 'm', length);
             return made;
           }));
    d->Set("z", std::string("after"));
    list.SetFile(W(path));
    EXPECT_EQ(list.Externalize(), made ? kBencodeFileOk : kBencodeFileNotProduced);
    EXPECT_EQ(calls, 1u);
    if (made) {
      EXPECT_EQ(ReadFile(path), "l6:befored4:made12:mmmmmmmmmmmm1:z5:afteree");
    } else {
      EXPECT_FALSE(Exists(path));
    }
  }
  EXPECT_TRUE(log_.sink().Records().empty());
}

// The file holds exactly the text the stream's writer makes of the same tree: numbers of every
// width, strings on both sides of the short-token size, nesting and empty containers.
TEST_F(BencodeFileTest, TheFileHoldsTheWritersText) {
  CBencodeList list(false);
  CBencodeDictionary* d = nullptr;
  list.Append(d);
  CBencodeList* numbers = nullptr;
  d->Get("numbers", numbers, true);
  for (int64_t n = 1; n <= INT64_MAX / 10; n *= 10) {
    numbers->Append(n - 1);
    numbers->Append(-n);
  }
  numbers->Append(INT64_MIN);
  for (const size_t length : {0, 1, 64, 65, 1000}) d->Set("s" + std::to_string(length), std::string(length, 'q'));
  CBencodeDictionary* empty = nullptr;
  d->Get("empty", empty, true);
  CBencodeList* nested = nullptr;
  numbers->Append(nested);
  nested->Append(std::string("deep"));
  list.Append("tail");
  const std::string expected = testsupport::WriteText(list);
  list.SetFile(W(dir_.File("same.ben")));
  ASSERT_EQ(list.Externalize(), 0);
  EXPECT_EQ(ReadFile(dir_.File("same.ben")), expected);
}

TEST_F(BencodeFileTest, FailedOpensAreReported) {
  const std::string missingDir = dir_.File("no/such/dir/file.ben");
  CBencodeList list(false);
  list.SetFile(W(missingDir));
  EXPECT_EQ(list.Externalize(), -2);
  EXPECT_TRUE(log_.sink().Contains('E', "Failed to flush stream to the file"));
  int status = 99;
  CBencodeDictionary d(W(missingDir), status);
  EXPECT_EQ(status, -2);
  CBencodeDictionary fromDir(W(dir_.path()), status);
  EXPECT_EQ(status, -2);
  EXPECT_FALSE(Exists(dir_.File("no")));
}

TEST_F(BencodeFileTest, SetFileRepointsTheStream) {
  CBencodeList list(false);
  list.Append(int64_t{5});
  list.SetFile(W(dir_.File("first.ben")));
  CBencodeStream* stream = list.Stream();
  list.SetFile(W(dir_.File("second.ben")));
  EXPECT_EQ(list.Stream(), stream);
  EXPECT_EQ(list.Externalize(), 0);
  EXPECT_FALSE(Exists(dir_.File("first.ben")));
  EXPECT_EQ(ReadFile(dir_.File("second.ben")), "li5ee");
}

TEST_F(BencodeFileTest, WrittenFilesReadBackEqual) {
  CBencodeList list(false);
  CBencodeDictionary* d = nullptr;
  list.Append(d);
  d->Set("n", int64_t{-12});
  d->Set("s", std::string(1000, 'z'));
  CBencodeList* inner = nullptr;
  d->Get("l", inner, true);
  inner->Append(std::string());
  const std::string path = dir_.File("rt.ben");
  list.SetFile(W(path));
  ASSERT_EQ(list.Externalize(), 0);
  const std::string text = ReadFile(path);
  ASSERT_EQ(text.substr(0, 1), "l");
  // The file holds a list; read its dictionary back from the text after the "l".
  CBencodeDictionary back(true);
  ASSERT_TRUE(testsupport::ReadText(text.substr(1), back));
  EXPECT_TRUE(back == *d);
}

}  // namespace
