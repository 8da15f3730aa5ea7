// CBencode: the base of the bencode values, and the concrete class of integers and strings.
// Strings are byte strings without zero bytes: whatever enters a value is taken up to its first
// zero byte. Values are never copied; containers own their children (bencode_list.h,
// bencode_dictionary.h). Failures answer false and log one line ('E'); nothing throws.
//
// Thread rule: a tree of values is used by one thread at a time.
#ifndef FARCALL_BENCODE_BENCODE_H
#define FARCALL_BENCODE_BENCODE_H

#include <cstdint>
#include <string>

class CBencode;
class CBencodeStream;

namespace bencode {
// Destroys the values that `container`, a list or dictionary, holds and empties it: each value
// after the values inside it, siblings in order (a dictionary's in key order), in one loop that
// neither recurses nor allocates, so a tree of any depth can be freed and freeing never fails.
void DestroyValuesOf(CBencode& container);
}  // namespace bencode

// Fixed at construction.
enum class BencodeType : int32_t {
  Integer = 0,
  String = 1,
  List = 2,
  Dictionary = 3,
};

class CBencode {
 public:
  explicit CBencode(const std::string& value);  // a String
  explicit CBencode(std::string&& value);       // a String that takes the bytes over, no copy
  explicit CBencode(int64_t value);             // an Integer
  explicit CBencode(BencodeType type);          // integer 0 or empty string of that type
  CBencode(const CBencode&) = delete;
  CBencode& operator=(const CBencode&) = delete;

  // Slots 0 to 4; lists and dictionaries override all of them.
  virtual ~CBencode();
  // Appends the value's text; true when the stream is still good. Other types append nothing.
  virtual bool Externalize(CBencodeStream& stream);
  // Replaces the value by the text read from the stream; true for a complete value.
  virtual bool Internalize(CBencodeStream& stream);
  virtual void Clear();
  // Deep equality; false when the type codes differ.
  virtual bool operator==(const CBencode& other) const;

  BencodeType Type() const { return type_; }
  // A dictionary kept as its text (CBencodeText), which the writers copy as it is.
  bool IsText() const { return isText_; }
  // A String whose bytes are made while it is written (CBencodeProducedString).
  bool IsProduced() const { return isProduced_; }
  // A CBencodeList or CBencodeDictionary: a value that holds values (a bare CBencode of type List
  // or Dictionary holds none).
  bool IsContainer() const { return isContainer_; }
  // The bytes of a String (0 for other types), without copying them.
  size_t StringLength() const {
    return isProduced_ ? static_cast<size_t>(integer_) : string_.size();
  }
  // The number of an Integer and the bytes of a String, for the writers that switch on Type()
  // (meaningless for other types; no log).
  int64_t IntegerValue() const { return integer_; }
  const std::string& StringValue() const { return string_; }

  // String only ("Bencode is not of type string" otherwise, `value` unchanged).
  bool Get(std::string& value) const;
  // Integer only ("Bencode is not of type integer" otherwise).
  bool Get(int64_t& value) const;
  bool Set(int64_t value);
  // Adds `delta` unless that leaves the signed 64-bit range (refused, value unchanged).
  bool Add(int64_t delta);

  // Reads one length-prefixed string (at most 524288 bytes); "Illegal bencode string" and false
  // when malformed. `value` receives the bytes up to the first zero byte among them.
  static bool GetStringFromStream(CBencodeStream& stream, std::string& value);

 protected:
  // Shared by lists and dictionaries: a new item for the text's type identifier.
  static CBencode* NewValueFor(char identifier);
  // For CBencodeText: a dictionary that holds its text.
  struct AsText {};
  explicit CBencode(AsText);
  // For CBencodeProducedString: a String of `length` bytes that it makes when written.
  struct AsProduced {};
  CBencode(AsProduced, size_t length);
  // For CBencodeList and CBencodeDictionary.
  struct AsContainer {};
  CBencode(AsContainer, BencodeType type);

 private:
  friend void bencode::DestroyValuesOf(CBencode& container);  // keeps its way back in integer_

  const BencodeType type_;
  const bool isText_ = false;
  const bool isProduced_ = false;
  const bool isContainer_ = false;
  int64_t integer_ = 0;  // also the length of a produced String, which has no bytes here
  std::string string_;
};

#endif
