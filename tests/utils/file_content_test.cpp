/*
 * Checks how file sizes and text content are read, using real files, directories, locks and a FIFO
 * in a temporary directory. Each test gets its own fixture object, whose helper writes a file and
 * returns the wide path that the functions under test take. The capacity argument runs through the
 * content tests in both directions: it goes in as the room in the buffer and comes back as the
 * size needed or the count delivered, so it must be set again before each call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "farcall/tl_utils.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace TLRuntime::Utils;

std::wstring Wide(const std::string& path) { return platform::Utf8ToWide(path); }

class FileContentTest : public ::testing::Test {
 protected:
  std::wstring Make(const std::string& name, const std::string& content) {
    testsupport::WriteFile(dir_.File(name), content);
    return Wide(dir_.File(name));
  }
  testsupport::TempDir dir_;
};

TEST_F(FileContentTest, SizeOfFilesAndOfWhatIsNoFile) {
  EXPECT_EQ(GetFileSize(Make("ten", "0123456789")), 10);
  EXPECT_EQ(GetFileSize(Make("empty", "")), 0);
  EXPECT_EQ(GetFileSize(Wide(dir_.File("missing"))), -1);
  EXPECT_EQ(GetFileSize(Wide(dir_.path())), -1);
}

TEST_F(FileContentTest, SizeNeedsNoRightToReadTheContent) {
  const std::wstring path = Make("locked", "abc");
  // Mode 0 takes away the right to open the file, but the size belongs to its metadata, which
  // needs only access to the directory.
  ASSERT_EQ(chmod(dir_.File("locked").c_str(), 0), 0);
  EXPECT_EQ(GetFileSize(path), 3);
}

TEST_F(FileContentTest, SizeOfAFileItsModuleHoldsLockedIsUnknown) {
  const std::wstring path = Make("being-written", "0123456789");
  const int fd = open(dir_.File("being-written").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Locks made with flock belong to the open file description, so this one also conflicts with
  // another open of the same file in this process. Closing the only descriptor releases it, after
  // which the size is 10 again.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(GetFileSize(path), -1);
  unsigned int capacity = 0;
  EXPECT_EQ(GetFileTextContent(path, nullptr, capacity), TL_STATUS_FILE_ERROR);
  close(fd);
  EXPECT_EQ(GetFileSize(path), 10);
}

// An empty file is an error here, the same as a missing one, so a caller never gets a needed size
// of 0 together with the "too small" status.
TEST_F(FileContentTest, WithoutABufferAnswersTheSizeNeeded) {
  const struct {
    std::string content;
    bool exists;
    TL_STATUSCODE status;
    unsigned int capacity;
  } cases[] = {
      {"0123456789", true, TL_STATUS_BUFFER_TOO_SMALL, 10},
      {"", true, TL_STATUS_FILE_ERROR, 0},
      {"", false, TL_STATUS_FILE_ERROR, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    const std::wstring path = c.exists ? Make(name, c.content) : Wide(dir_.File(name));
    unsigned int capacity = 0;
    EXPECT_EQ(GetFileTextContent(path, nullptr, capacity), c.status) << name;
    EXPECT_EQ(capacity, c.capacity) << name;
    char buffer[4];
    // The call before may have stored the needed size here; left at 10, it would claim more room
    // than the four bytes of the buffer.
    capacity = 0;  // a buffer with no room is no buffer
    EXPECT_EQ(GetFileTextContent(path, buffer, capacity), c.status) << name;
  }
}

// The capacity counts characters after conversion: "ab\r\n" has four bytes, yet fits in 3 as
// "ab\n". In "ab\rc" with room for 3 the CR is the last character delivered and must stay, because
// the next byte is no LF.
TEST_F(FileContentTest, ReadsTextModeUpToTheCapacity) {
  const struct {
    std::string content;
    unsigned int capacity;
    std::string delivered;
  } cases[] = {
      {"0123456789", 10, "0123456789"},
      {"0123456789", 4, "0123"},
      {"0123456789", 64, "0123456789"},
      {"a\r\nb\r\n", 64, "a\nb\n"},    // CR LF pairs arrive as LF
      {"a\rb\r", 64, "a\rb\r"},        // lone CRs stay
      {"a\r\r\nb", 64, "a\r\nb"},
      {"a\r\nb", 2, "a\n"},
      {"ab\r\n", 3, "ab\n"},
      {"ab\rc", 3, "ab\r"},
      {std::string("a\0b", 3), 64, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const std::wstring path = Make("text", c.content);
    // The buffer is larger than the largest capacity of 64, so the byte just past the delivered
    // count can be checked in each case.
    std::string buffer(80, '#');
    unsigned int capacity = c.capacity;
    ASSERT_EQ(GetFileTextContent(path, &buffer[0], capacity), TL_STATUS_SUCCESS);
    EXPECT_EQ(buffer.substr(0, capacity), c.delivered);
    EXPECT_EQ(buffer[capacity], '#');  // no terminator added, nothing past the count
  }
}

TEST_F(FileContentTest, MissingFileOrReadErrorWithABuffer) {
  char buffer[16];
  unsigned int capacity = sizeof buffer;
  EXPECT_EQ(GetFileTextContent(Wide(dir_.File("missing")), buffer, capacity), TL_STATUS_FILE_ERROR);
  capacity = sizeof buffer;
  // A directory cannot be opened as a file; a FIFO without a writer is no file to read, and no
  // reason to wait: both are failed opens.
  EXPECT_EQ(GetFileTextContent(Wide(dir_.path()), buffer, capacity), TL_STATUS_FILE_ERROR);
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  // The failed call before may have changed the capacity, so the full room is stated again.
  capacity = sizeof buffer;
  EXPECT_EQ(GetFileTextContent(Wide(dir_.File("fifo")), buffer, capacity), TL_STATUS_FILE_ERROR);
}

}  // namespace
