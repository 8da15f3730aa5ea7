// CBencodeText: a dictionary kept as its checked text instead of one value per element. Its text is
// canonical (bencode_canonical.h), so it is exactly what a writer would make of the tree read from
// it: the writers copy it as it is. Its entries are neither looked at nor changed here; a caller
// that needs them reads the file into a CBencodeDictionary.
#ifndef FARCALL_BENCODE_BENCODE_TEXT_H
#define FARCALL_BENCODE_BENCODE_TEXT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "farcall/bencode/bencode.h"

class CBencodeStream;

class CBencodeText : public CBencode {
 public:
  // The first `length` bytes of `loaded`'s content, a canonical dictionary; the bytes stay in the
  // stream's buffer, which the value keeps. Without a stream, the empty dictionary.
  CBencodeText(std::unique_ptr<CBencodeStream> loaded, size_t length);
  ~CBencodeText() override;

  bool Externalize(CBencodeStream& stream) override;
  // Takes a canonical dictionary at the read position (its bytes copied); false, logged and the
  // value unchanged for any other text.
  bool Internalize(CBencodeStream& stream) override;
  // The empty dictionary, "de".
  void Clear() override;
  // Equal to a value of the same text, kept or as a tree.
  bool operator==(const CBencode& other) const override;

  std::string_view Text() const { return text_; }
  // The text of `key`'s value; empty when the key is not there.
  std::string_view EntryText(std::string_view key) const;
  // Cuts `key`'s entry out of the text, which stays canonical; false when the key is not there.
  bool Remove(std::string_view key);

 private:
  std::unique_ptr<CBencodeStream> loaded_;  // the file's buffer, when the text is in it
  std::string own_;                         // the text, when taken from a stream
  std::string_view text_;
};

// A CBencodeText taking `stream` over when the stream's content from its start is a canonical
// dictionary (what follows it is left out); otherwise null, the stream left as it is.
std::unique_ptr<CBencode> KeepCanonicalDictionary(std::unique_ptr<CBencodeStream>& stream);

// Loads the dictionary file at `path`: a CBencodeText when its text is canonical, otherwise a
// CBencodeDictionary read from the same bytes. Null on failure, with `status` as
// CBencodeDictionary(path, status) answers it and "Bencode dictionary internalize failed" logged.
std::unique_ptr<CBencode> LoadDictionaryFile(const std::wstring& path, int& status);

#endif
