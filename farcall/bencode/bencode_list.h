// CBencodeList: an ordered sequence of owned values, optionally bound to a file of its own.
// Items handed out by operator[] and Append are borrowed: valid until the list is cleared or
// destroyed.
#ifndef FARCALL_BENCODE_BENCODE_LIST_H
#define FARCALL_BENCODE_BENCODE_LIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "farcall/bencode/bencode.h"

class CBencodeDictionary;
class CBencodeStream;

class CBencodeList : public CBencode {
 public:
  // keepExisting: when the list is written to its own file, an existing file is never
  // overwritten (the text goes to the name with ".temp"), and a list written to the file itself
  // is emptied afterwards.
  explicit CBencodeList(bool keepExisting);
  ~CBencodeList() override;

  bool Externalize(CBencodeStream& stream) override;
  bool Internalize(CBencodeStream& stream) override;
  void Clear() override;
  bool operator==(const CBencode& other) const override;

  // The item at `index`; null and "Out-of-bound bencode list item access" past the end.
  CBencode* operator[](size_t index) const;
  size_t Count() const { return items_.size(); }
  // The item at an index below Count(), unchecked, for walking the list (null for an empty item).
  CBencode* ItemAt(size_t index) const { return items_[index].get(); }

  bool Append(const std::string& value);
  bool Append(int64_t value);
  // A null `list` first receives a new empty list (keepExisting set); the list then owns it.
  bool Append(CBencodeList*& list);
  bool Append(CBencodeDictionary*& dictionary);

  // Binds the list to a file, or re-points the attached stream; the buffer is not touched.
  void SetFile(const std::wstring& path);
  // Writes the list to its file: 0; -4 without SetFile; -1 when the text cannot be produced
  // (a null value inside; no file is then opened); the flush's -1 or -2, all logged; -5 when a
  // produced string's bytes could not be made, which its producer logs (no file is opened).
  int Externalize();

  bool KeepExisting() const { return keepExisting_; }
  // The attached stream (borrowed), null before SetFile.
  CBencodeStream* Stream() const { return stream_.get(); }

 private:
  friend void bencode::DestroyValuesOf(CBencode& container);
  std::vector<std::unique_ptr<CBencode>> items_;
  std::unique_ptr<CBencodeStream> stream_;
  const bool keepExisting_;
};

#endif
