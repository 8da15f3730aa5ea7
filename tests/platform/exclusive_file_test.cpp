// The exclusive open with dispositions that the module's file code stands on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/exclusive_file.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::ExclusiveFile;
using platform::FileAccess;
using platform::FileDisposition;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(ExclusiveFile, DispositionsOnMissingAndExistingNames) {
  struct Case {
    FileDisposition disposition;
    bool present;       // the file exists beforehand, holding "old"
    int result;
    bool existed;       // reported when the open succeeds
    const char* after;  // content afterwards; null: no file
  };
  const Case cases[] = {
      {FileDisposition::OpenExisting, false, ENOENT, false, nullptr},
      {FileDisposition::OpenExisting, true, 0, true, "old"},
      {FileDisposition::OpenAlways, false, 0, false, ""},
      {FileDisposition::OpenAlways, true, 0, true, "old"},
      {FileDisposition::CreateAlways, false, 0, false, ""},
      {FileDisposition::CreateAlways, true, 0, true, ""},
      {FileDisposition::CreateNew, false, 0, false, ""},
      {FileDisposition::CreateNew, true, EEXIST, false, "old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.File("f");
    if (c.present) WriteFile(path, "old");
    ExclusiveFile file;
    bool existed = !c.existed;
    EXPECT_EQ(file.Open(path, FileAccess::Write, c.disposition, &existed), c.result) << "case " << n;
    if (c.result == 0) {
      EXPECT_EQ(existed, c.existed) << "case " << n;
    }
    file.Close();
    if (c.after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "case " << n;
    } else {
      EXPECT_EQ(ReadFile(path), c.after) << "case " << n;
    }
    ++n;
  }
}

TEST(ExclusiveFile, ALockHeldElsewhereIsASharingViolationAndCutsNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.File("held");
  WriteFile(path, "being written");
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  for (FileDisposition d : {FileDisposition::OpenExisting, FileDisposition::OpenAlways,
                            FileDisposition::CreateAlways}) {
    ExclusiveFile file;
    EXPECT_EQ(file.Open(path, FileAccess::Write, d), platform::kSharingViolation);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(path), "being written");
  close(other);

  // Two of our own opens exclude each other too; closing releases the lock.
  ExclusiveFile first, second;
  ASSERT_EQ(first.Open(path, FileAccess::Read, FileDisposition::OpenExisting), 0);
  EXPECT_EQ(second.Open(path, FileAccess::Read, FileDisposition::OpenExisting),
            platform::kSharingViolation);
  first.Close();
  EXPECT_EQ(second.Open(path, FileAccess::Read, FileDisposition::OpenExisting), 0);
}

TEST(ExclusiveFile, OnlyRegularFilesOpen) {
  testsupport::TempDir dir;
  ExclusiveFile file;
  EXPECT_EQ(file.Open(dir.path(), FileAccess::Read, FileDisposition::OpenAlways), EISDIR);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Refused at once rather than waiting for a writer.
  EXPECT_EQ(file.Open(fifo, FileAccess::Read, FileDisposition::OpenExisting), EINVAL);
}

TEST(ExclusiveFile, ReadsWritesAndSizes) {
  testsupport::TempDir dir;
  const std::string path = dir.File("data");
  ExclusiveFile file;
  ASSERT_EQ(file.Open(path, FileAccess::Write, FileDisposition::CreateNew), 0);
  size_t written = 0;
  EXPECT_EQ(file.Write("hello", 5, written), 0);
  EXPECT_EQ(written, 5u);
  file.Close();
  ASSERT_EQ(file.Open(path, FileAccess::Read, FileDisposition::OpenExisting), 0);
  uint64_t size = 0;
  EXPECT_EQ(file.Size(size), 0);
  EXPECT_EQ(size, 5u);
  char buffer[16];
  size_t got = 0;
  EXPECT_EQ(file.Read(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "hello");
}

}  // namespace

namespace {

TEST(ExclusiveFile, ReadWholeStopsAtTheBoundAndTellsAFileThatChangedWhileRead) {
  testsupport::TempDir dir;
  WriteFile(dir.File("seven"), "content");
  struct Case {
    std::string path;
    size_t limit;
    int result;
    const char* data;  // null: any, but at most one byte past the size (0 for /proc)
  } const cases[] = {
      {dir.File("seven"), 7, 0, "content"},
      {dir.File("seven"), 6, EFBIG, ""},
      // Its size says 0 but it holds text, like a file growing while read: never read further.
      {"/proc/self/status", 1 << 20, ESTALE, nullptr},
  };
  for (const Case& c : cases) {
    ExclusiveFile file;
    ASSERT_EQ(file.Open(c.path, FileAccess::Read, FileDisposition::OpenExisting), 0) << c.path;
    platform::FileContent data;
    platform::FileIdentity identity;
    EXPECT_EQ(file.ReadWhole(c.limit, data, identity), c.result) << c.path;
    if (c.data != nullptr) {
      EXPECT_EQ(data.View(), c.data) << c.path;
    } else {
      EXPECT_LE(data.size, 1u) << c.path;
    }
    platform::FileIdentity named;
    if (c.result == 0) {
      ASSERT_EQ(platform::GetFileIdentity(c.path, named), 0);
      EXPECT_TRUE(identity == named) << c.path;
    }
  }
}

// Seen a piece at a time (a digest made as the file is read), the pieces are the content in order,
// whatever the size against the piece.
TEST(ExclusiveFile, ReadWholeShowsEveryByteOnceInOrderToItsWatcher) {
  testsupport::TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{256 << 10}, size_t{(256 << 10) + 1},
                            size_t{600 << 10}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    WriteFile(dir.File("file"), content);
    ExclusiveFile file;
    ASSERT_EQ(file.Open(dir.File("file"), FileAccess::Read, FileDisposition::OpenExisting), 0);
    platform::FileContent data;
    platform::FileIdentity identity;
    std::string seen;
    EXPECT_EQ(file.ReadWhole(1 << 20, data, identity,
                             [&](const char* bytes, size_t n) { seen.append(bytes, n); }),
              0)
        << size;
    EXPECT_EQ(data.View(), content) << size;
    EXPECT_EQ(seen, content) << size;
  }
}

// A file rewritten in place while it is read keeps its size, but what was read may mix two
// versions: its modification time tells. A writer keeps rewriting the first byte; among a few
// reads at least one must see it (a check that looked only at the size would see none).
TEST(ExclusiveFile, ReadWholeTellsAFileRewrittenInPlaceWhileRead) {
  testsupport::TempDir dir;
  const std::string path = dir.File("large");
  WriteFile(path, std::string(32 << 20, 'a'));
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::atomic<bool> done{false};
  testsupport::BoundedThread rewriting([&] {
    for (long n = 1; !done.load(); ++n) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {n, 0}};
      if (::pwrite(writer, n % 2 == 0 ? "a" : "b", 1, 0) != 1 || ::futimens(writer, times) != 0) {
        break;
      }
    }
  });
  int stale = 0;
  for (int attempt = 0; attempt < 20 && stale == 0; ++attempt) {
    ExclusiveFile file;
    ASSERT_EQ(file.Open(path, FileAccess::Read, FileDisposition::OpenExisting), 0);
    platform::FileContent data;
    platform::FileIdentity identity;
    if (file.ReadWhole(64 << 20, data, identity) == ESTALE) ++stale;
  }
  done = true;
  rewriting.Join("the rewriting thread");
  ::close(writer);
  EXPECT_GT(stale, 0) << "no read saw the file change while it was read";
}

}  // namespace
