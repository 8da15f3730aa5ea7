// CBencodeDictionary: a map from byte-string keys to owned values, kept in ascending order of
// unsigned bytes (a key before its extensions); every traversal runs in that order. Pointers handed
// out by Get are borrowed: valid until the entry is replaced or removed, the dictionary cleared or
// destroyed.
#ifndef FARCALL_BENCODE_BENCODE_DICTIONARY_H
#define FARCALL_BENCODE_BENCODE_DICTIONARY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "farcall/bencode/bencode.h"

class CBencodeList;
class CBencodeStream;

class CBencodeDictionary : public CBencode {
 public:
  // keepExisting is recorded and has no effect for a dictionary.
  explicit CBencodeDictionary(bool keepExisting);
  // A dictionary holding the file's content. `status` receives Load's result; on a nonzero one
  // "Bencode dictionary internalize failed" is logged and the dictionary is empty.
  CBencodeDictionary(const std::wstring& path, int& status);
  ~CBencodeDictionary() override;

  bool Externalize(CBencodeStream& stream) override;
  bool Internalize(CBencodeStream& stream) override;
  void Clear() override;
  // Equal sizes, keys and values, pairwise in key order.
  bool operator==(const CBencode& other) const override;

  // Slots 5 to 14. Every Set replaces the key's earlier entry and answers true. `value` passes
  // into the dictionary's ownership (null is stored as an empty entry, which cannot be written);
  // setting the value already stored under the key changes nothing. Write int64_t{0}, not 0,
  // for the integer form.
  virtual bool Set(const std::string& key, CBencode* value);
  virtual bool Set(const std::string& key, const std::string& value);
  virtual bool Set(const std::string& key, int64_t value);
  // A missing key receives an Integer holding `delta`; otherwise CBencode::Add on its value.
  virtual bool Add(const std::string& key, int64_t delta);
  // With `create`, a missing key receives a new empty dictionary or list (keepExisting set). A
  // dictionary kept as its text (CBencodeText) is read into a tree here, which then replaces it.
  // An entry of another kind nulls `value`, logs, and answers false; a missing key without
  // `create` answers false and leaves `value` as it was.
  virtual bool Get(const std::string& key, CBencodeDictionary*& value, bool create);
  virtual bool Get(const std::string& key, CBencodeList*& value, bool create);
  // False for a missing or empty entry; otherwise the stored value's own Get.
  virtual bool Get(const std::string& key, std::string& value);
  virtual bool Get(const std::string& key, int64_t& value);
  // False for a missing entry and for an empty one (Set with null).
  virtual bool GetType(const std::string& key, BencodeType& type);
  virtual bool Remove(const std::string& key);
  // The key's value taken out with its entry, to the caller's ownership; null for a missing key
  // (or an empty entry).
  std::unique_ptr<CBencode> Take(const std::string& key);

  // Reads the attached stream's file: 0, -4 without a stream, LoadStream's nonzero result, or -3
  // when the text is not a valid dictionary. The stream's buffer is released afterwards.
  int Load();

  // The entries in key order, for walking the dictionary; borrowed.
  size_t Count() const { return entries_.size(); }
  const std::string& KeyAt(size_t index) const { return entries_[index].key; }
  CBencode* ValueAt(size_t index) const { return entries_[index].value.get(); }
  bool KeepExisting() const { return keepExisting_; }

 private:
  friend void bencode::DestroyValuesOf(CBencode& container);
  struct Entry {
    std::string key;
    std::unique_ptr<CBencode> value;
  };
  // The first entry whose key is not below `key`.
  std::vector<Entry>::iterator LowerBound(const std::string& key);
  Entry* Find(const std::string& key);
  bool InternalizeEntries(CBencodeStream& stream);
  // Replaces a CBencodeText by the tree of its text (left as it is when memory runs out).
  static void TreeOfText(std::unique_ptr<CBencode>& value);

  // A sorted array rather than a tree: a third of the memory per entry, and files arrive sorted.
  std::vector<Entry> entries_;
  std::unique_ptr<CBencodeStream> stream_;
  const bool keepExisting_;
};

#endif
