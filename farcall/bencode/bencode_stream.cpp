#include "farcall/bencode/bencode_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_number.h"
#include "hostservices/applog.h"
#include "platform/exclusive_file.h"
#include "platform/publish_file.h"
#include "platform/text_conversion.h"

namespace {

std::string TemporaryName(const std::string& path) { return path + ".temp"; }

// Bytes of a file read at a time: a piece stays in the cache between its read and the search for
// a zero byte.
constexpr size_t kLoadPiece = 256 * 1024;

}  // namespace

CBencodeStream::CBencodeStream(const std::wstring& path, bool keepExisting)
    : path_(path), keepExisting_(keepExisting) {}

CBencodeStream::~CBencodeStream() = default;

std::vector<std::string_view> CBencodeStream::Pieces() const {
  if (!gathered_.empty()) return gathered_;
  return {Content()};
}

void CBencodeStream::AdoptLoaded() {
  gathered_.clear();
  if (!loaded_) return;
  data_.assign(text_, textSize_);
  loaded_.reset();
  text_ = data_.data();
}

void CBencodeStream::OverwriteBytes(const char* bytes, size_t n) {
  if (!Good()) {
    failed_ = true;
    return;
  }
  AdoptLoaded();
  if (writePos_ == data_.size()) {
    data_.append(bytes, n);
  } else {
    // After a seek to the start, writing overwrites what is there and extends past its end.
    const size_t overlap = std::min(n, data_.size() - writePos_);
    std::memcpy(&data_[writePos_], bytes, overlap);
    data_.append(bytes + overlap, n - overlap);
  }
  writePos_ += n;
  text_ = data_.data();
  textSize_ = data_.size();
}

bool CBencodeStream::SeekWriteStart() {
  if (failed_) return false;
  eof_ = false;
  writePos_ = 0;
  return true;
}

void CBencodeStream::FailRead(const char* function, const char* file, int line,
                              const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  tl::CAppLog::LogDebugMessage(function, file, line, 'E', "%s", message);
  // A failure deep down repeats its enclosing levels' line once per level.
  if (!readFailures_.empty() && readFailures_.back().first == message) {
    ++readFailures_.back().second;
  } else {
    readFailures_.emplace_back(message, 1);
  }
}

std::string CBencodeStream::ReadFailure() const {
  std::string text;
  for (const auto& [message, times] : readFailures_) {
    if (!text.empty()) text += '\n';
    text += message;
    if (times > 1) text += " (" + std::to_string(times) + " times)";
  }
  return text;
}

void CBencodeStream::Assign(std::string text) {
  gathered_.clear();
  if (const void* zero = std::memchr(text.data(), 0, text.size())) {
    text.resize(static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
  }
  data_ = std::move(text);
  loaded_.reset();
  text_ = data_.data();
  textSize_ = data_.size();
  readPos_ = writePos_ = 0;
  mayHoldZero_ = false;
  readFailures_.clear();
  ClearState();
}

void CBencodeStream::Assign(platform::Bytes text, size_t size) {
  gathered_.clear();
  if (!text) size = 0;
  if (const void* zero = size != 0 ? std::memchr(text.get(), 0, size) : nullptr) {
    size = static_cast<size_t>(static_cast<const char*>(zero) - text.get());
  }
  std::string().swap(data_);
  loaded_ = std::move(text);
  text_ = loaded_ ? loaded_.get() : "";
  textSize_ = size;
  readPos_ = writePos_ = 0;
  mayHoldZero_ = false;
  readFailures_.clear();
  ClearState();
}

char* CBencodeStream::PrepareText(size_t size, size_t spare) {
  gathered_.clear();
  std::string().swap(data_);
  loaded_ = platform::AllocateBytes(size + spare);
  if (!loaded_) throw std::bad_alloc();  // as the new[] it stands for
  text_ = loaded_.get();
  textSize_ = size;
  readPos_ = 0;
  writePos_ = size;
  mayHoldZero_ = true;
  readFailures_.clear();
  ClearState();
  return loaded_.get();
}

void CBencodeStream::Reset() {
  gathered_.clear();
  std::string().swap(data_);
  loaded_.reset();
  text_ = data_.data();
  textSize_ = 0;
  readPos_ = writePos_ = 0;
  mayHoldZero_ = false;
  readFailures_.clear();
  ClearState();
}

CBencodeStream& CBencodeStream::operator<<(int64_t value) {
  char buffer[bencode::kNumberBufferSize];
  const size_t n = bencode::FormatNumber(value, buffer, sizeof buffer);
  if (n == 0) {
    failed_ = true;
    TL_LOG("CBencodeStream::operator<<", 'E', "snprintf failed");
    return *this;
  }
  WriteBytes(buffer, n);
  return *this;
}

CBencodeStream& CBencodeStream::operator<<(const std::string& bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.data())
                                   : bytes.size();
  WriteBytes(bytes.data(), n);
  return *this;
}

CBencodeStream& CBencodeStream::operator>>(int64_t& value) {
  char text[bencode::kNumberBufferSize];
  size_t stored = 0;
  if (Good()) {
    while (stored < sizeof text) {
      if (readPos_ >= textSize_) {
        eof_ = failed_ = true;
        break;
      }
      const char c = text_[readPos_];
      if (c == ':' || c == 'e') break;  // left for the caller
      text[stored++] = c;
      ++readPos_;
    }
  }
  int64_t parsed = 0;
  if (!Good() || stored == sizeof text || !bencode::ParseNumber(text, stored, parsed)) {
    failed_ = true;
    BENCODE_READ_FAILED(*this, "CBencodeStream::operator>>", "Failed to read integer value");
    return *this;
  }
  value = parsed;
  return *this;
}

int CBencodeStream::LoadStream() {
  static const char kFn[] = "CBencodeStream::LoadStream";
  const std::string path = platform::WideToName(path_);
  const std::string name = keepExisting_ ? TemporaryName(path) : path;

  platform::ExclusiveFile file;
  if (const int rc = file.Open(name, platform::FileAccess::Read, platform::FileDisposition::OpenAlways);
      rc != 0) {
    TL_LOG_ERRNO(kFn, 'E', "open", rc, "Unable to open file for reading", nullptr);
    return kBencodeFileOpenFailed;
  }
  uint64_t size = 0;
  if (const int rc = file.Size(size); rc != 0) {
    TL_LOG_ERRNO(kFn, 'E', "fstat", rc, "File read failed", nullptr);
    return kBencodeFileIncomplete;
  }
  if (size > bounds_.maxFileSize) {
    BENCODE_READ_FAILED(*this, kFn, "File size exceeds maximum limit");
    return kBencodeFileInvalid;
  }
  // One buffer, allocated once and never zero-filled, so the text lives in memory once. It is
  // read a piece at a time, and each piece searched for a zero byte while it is in the cache.
  const size_t total = static_cast<size_t>(size);
  platform::Bytes text = platform::AllocateBytes(total);
  if (!text) {
    TL_LOG_ERRNO(kFn, 'E', "read", ENOMEM, "File read failed", nullptr);
    return kBencodeFileIncomplete;
  }
  size_t length = total;
  for (size_t at = 0; at < total;) {
    const size_t piece = std::min(kLoadPiece, total - at);
    size_t got = 0;
    const int rc = file.Read(text.get() + at, piece, got);
    if (rc != 0 || got != piece) {
      TL_LOG_ERRNO(kFn, 'E', "read", rc, "File read failed", nullptr);
      return kBencodeFileIncomplete;
    }
    if (length == total) {
      if (const void* zero = std::memchr(text.get() + at, 0, piece)) {
        length = static_cast<size_t>(static_cast<const char*>(zero) - text.get());
      }
    }
    at += piece;
  }
  file.Close();
  std::string().swap(data_);
  gathered_.clear();
  loaded_ = std::move(text);
  text_ = loaded_.get();
  textSize_ = length;
  readPos_ = writePos_ = 0;
  mayHoldZero_ = false;
  readFailures_.clear();
  ClearState();
  return kBencodeFileOk;
}

int CBencodeStream::FlushStream(bool& usedTemporary) {
  static const char kFn[] = "CBencodeStream::FlushStream";
  usedTemporary = false;
  const std::string path = platform::WideToName(path_);

  // The content reaches its name only once it is complete and on disk, so a crash or a full disk
  // never leaves a truncated file where a scanner would take it for a whole one. Temporaries of a
  // replace stay out of the file's own directory.
  std::string target = path;
  // What must be on disk before the content has a name (a report's intent) goes first.
  const std::vector<std::string_view> pieces = Pieces();
  int rc = beforePublish_ ? beforePublish_(pieces) : 0;
  const char* call = "open";  // the call that failed, for the log
  if (rc == 0 && keepExisting_) {
    rc = platform::PublishFile(path, pieces, platform::PublishMode::CreateNew,
                               platform::StagingDirectoryFor(path), &call);
    if (rc == EEXIST) {
      target = TemporaryName(path);
      usedTemporary = true;
      rc = 0;
    }
  }
  if (rc == 0 && (!keepExisting_ || usedTemporary)) {
    // The name being replaced must not be in another opener's hands, as with an exclusive open.
    platform::ExclusiveFile current;
    rc = current.Open(target, platform::FileAccess::Write, platform::FileDisposition::OpenExisting);
    if (rc == 0 || rc == ENOENT) {
      rc = platform::PublishFile(target, pieces, platform::PublishMode::Replace,
                                 platform::StagingDirectoryFor(target), &call);
    }
  }
  if (rc == 0) return kBencodeFileOk;
  usedTemporary = false;
  // A failure while writing or syncing is a failed write; every other one a failed open.
  if (rc == EIO || rc == ENOSPC || rc == EDQUOT || rc == EFBIG) {
    // Exact text, inherited: log readers match it (the inherited call's name included).
    TL_LOG_ERRNO(kFn, 'E', "write", rc, "WriteFile function failed", nullptr);
    return kBencodeFileIncomplete;
  }
  TL_LOG_ERRNO(kFn, 'E', call, rc, "Unable to open file for writing", nullptr);
  return kBencodeFileOpenFailed;
}
