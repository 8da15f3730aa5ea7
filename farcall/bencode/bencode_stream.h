// CBencodeStream: the bencode text in memory, bound to the one file it is loaded from and flushed
// to. The buffer behaves like an in-memory stream open for reading and writing: separate read and
// write positions and the state flags end-of-data and failed; once a flag is set, reads and writes
// do nothing until ClearState. Owned by the list or dictionary it is attached to.
//
// Files are opened for this process alone (platform::ExclusiveFile): a file another opener holds
// locked fails with -2. A flushed file appears whole or not at all (platform::PublishFile).
//
// Thread rule: one thread at a time, like the values it serves.
#ifndef FARCALL_BENCODE_BENCODE_STREAM_H
#define FARCALL_BENCODE_BENCODE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "farcall/bencode/bencode_limits.h"
#include "platform/file_bytes.h"

// Results of the bencode file operations.
enum BencodeFileStatus : int {
  kBencodeFileOk = 0,
  kBencodeFileIncomplete = -1,  // not read or written completely, or the text was not produced
  kBencodeFileOpenFailed = -2,
  kBencodeFileInvalid = -3,     // too large, or not a valid dictionary text
  kBencodeFileNoStream = -4,
  kBencodeFileNotProduced = -5,  // a produced string's bytes could not be made (its producer logs why)
};

class CBencodeStream {
 public:
  CBencodeStream(const std::wstring& path, bool keepExisting);
  virtual ~CBencodeStream();
  CBencodeStream(const CBencodeStream&) = delete;
  CBencodeStream& operator=(const CBencodeStream&) = delete;

  // Replaces the buffer by the file's content up to its first zero byte (the path, or the path
  // with ".temp" when keepExisting is set; a missing file is created empty). Answers 0; -2 when
  // the open fails, -3 above the read bounds' file size (10485760 bytes unless set), -1 on a
  // short read, each logged; the buffer then keeps its previous content.
  virtual int LoadStream();
  // Writes the whole buffer to the path (created or replaced) or, with keepExisting, to a new
  // path or else to the path with ".temp" (then `usedTemporary` becomes true). Answers 0; -2 when
  // the open fails, -1 when the write fails, each logged. The buffer is not changed.
  virtual int FlushStream(bool& usedTemporary);
  // Called by FlushStream with the content (its pieces, in order) just before it gets its name: an
  // errno answer other than 0 stops the write, which fails as that errno says. Null: none.
  void SetBeforePublish(std::function<int(const std::vector<std::string_view>&)> hook) {
    beforePublish_ = std::move(hook);
  }

  CBencodeStream& operator<<(int64_t value);           // the number in decimal
  CBencodeStream& operator<<(const std::string& bytes);  // the bytes up to the first zero byte
  // Reads a number text of at most 20 bytes ending before ":" or "e". On failure the stream is
  // failed, "Failed to read integer value" logged and `value` left as it was.
  CBencodeStream& operator>>(int64_t& value);
  // Empties the buffer (releasing its memory); positions to the start, state cleared.
  void Reset();

  // --- buffer primitives
  bool Good() const { return !eof_ && !failed_; }
  bool AtEnd() const { return eof_; }
  bool Failed() const { return failed_; }
  void ClearState() { eof_ = failed_ = false; }
  void SetFailed() { failed_ = true; }
  // One byte; at the end of the data sets end-of-data and failed.
  bool ReadByte(char& c) {
    if (!Good()) return failed_ = true, false;
    if (readPos_ >= textSize_) return eof_ = failed_ = true, false;
    c = text_[readPos_++];
    return true;
  }
  // The next byte without consuming it; at the end of the data sets end-of-data only.
  bool PeekByte(char& c) {
    if (!Good()) return failed_ = true, false;
    if (readPos_ >= textSize_) return eof_ = true, false;
    c = text_[readPos_];
    return true;
  }
  // Exactly `n` bytes, borrowed from the buffer until its next change; null (end-of-data and
  // failed, everything consumed) when fewer remain.
  const char* ReadBytes(size_t n) {
    if (!Good()) return failed_ = true, nullptr;
    if (textSize_ - readPos_ < n) {
      readPos_ = textSize_;
      eof_ = failed_ = true;
      return nullptr;
    }
    const char* p = text_ + readPos_;
    readPos_ += n;
    return p;
  }
  void WriteBytes(const char* bytes, size_t n) {
    mayHoldZero_ = true;
    if (writePos_ == data_.size() && Good() && !loaded_) {  // the writer's usual case: appending
      data_.append(bytes, n);
      writePos_ += n;
      text_ = data_.data();
      textSize_ = data_.size();
      return;
    }
    OverwriteBytes(bytes, n);
  }
  void WriteByte(char c) { WriteBytes(&c, 1); }
  // Moves the write position to the start; false (nothing moved) when the stream has failed.
  bool SeekWriteStart();
  // Makes room for a text of `bytes` in all, so writing it never moves the buffer.
  // Replaces the content by `size` bytes for the caller to fill at once, before anything else
  // touches the stream: never zero-filled, so a large text is written into its memory only once.
  // `spare` bytes more follow them, which the filler may scribble on and which are no content.
  // Read position at the start, write position at the end, state cleared.
  char* PrepareText(size_t size, size_t spare = 0);

  // The whole text, from the start to the furthest byte written; after SetGathered, only the
  // buffer's part of it.
  std::string_view Content() const { return std::string_view(text_, textSize_); }
  // After PrepareText: makes the content `pieces`, in order, as a gathered write laid them out
  // (the prepared buffer's parts and texts in memory of their own, which must outlive the flush):
  // FlushStream writes them as they are. Any later change of the content ends it.
  void SetGathered(std::vector<std::string_view> pieces) { gathered_ = std::move(pieces); }
  // The content as FlushStream writes it: the gathered pieces, or the buffer as one piece.
  std::vector<std::string_view> Pieces() const;
  // Makes `text`, up to its first zero byte, the buffer's content; positions to the start.
  void Assign(std::string text);
  // The same for the first `size` bytes of `text`, whose memory the stream takes over.
  void Assign(platform::Bytes text, size_t size);
  void Assign(std::unique_ptr<char[]> text, size_t size) {
    Assign(platform::AdoptBytes(std::move(text)), size);
  }
  size_t ReadPosition() const { return readPos_; }
  // Whether the buffer may hold a zero byte: false after Assign, LoadStream and Reset, which
  // leave none, so that readers need not look for one in every string; true once written to.
  bool MayHoldZero() const { return mayHoldZero_; }

  const std::wstring& Path() const { return path_; }
  void SetPath(const std::wstring& path) { path_ = path; }
  bool KeepExisting() const { return keepExisting_; }

  // Nesting of the lists and dictionaries being read, for the reader's depth bound.
  int& ReadDepth() { return readDepth_; }

  // What LoadStream and the readers accept: the bounds for files from outside unless set.
  const bencode::ReadBounds& Bounds() const { return bounds_; }
  void SetBounds(const bencode::ReadBounds& bounds) { bounds_ = bounds; }

  // Why reading failed: the first failure (the innermost) on its own line, then the ones that
  // followed from it, each as logged, a line repeated at once written once with "(N times)".
  // Empty while nothing failed; Assign, LoadStream and Reset empty it.
  std::string ReadFailure() const;
  // Logs a read failure as an 'E' line of `function` and keeps it in ReadFailure.
  void FailRead(const char* function, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

 private:
  // WriteBytes on a failed stream, after a seek to the start, or on a loaded text.
  void OverwriteBytes(const char* bytes, size_t n);
  // Moves a loaded text into data_, where writes and flushes work.
  void AdoptLoaded();

  // The content is data_, or the text that LoadStream read (loaded_, which no zero fill had to
  // precede); text_ and textSize_ name whichever it is.
  std::string data_;
  platform::Bytes loaded_;
  const char* text_ = "";
  size_t textSize_ = 0;
  size_t readPos_ = 0;
  size_t writePos_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  std::wstring path_;
  std::function<int(const std::vector<std::string_view>&)> beforePublish_;
  std::vector<std::string_view> gathered_;  // the content in pieces, when set
  bool keepExisting_;
  int readDepth_ = 0;
  bool mayHoldZero_ = false;
  bencode::ReadBounds bounds_ = bencode::kOutsideFileBounds;
  std::vector<std::pair<std::string, size_t>> readFailures_;  // each message and its repeats
};

// A read failure of `stream`, logged where it is found and kept as the stream's reason.
#define BENCODE_READ_FAILED(stream, function, ...) \
  (stream).FailRead(function, __FILE__, __LINE__, __VA_ARGS__)

#endif
