// In-memory behaviour of the bencode values: construction, lookups, ownership, equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "hostservices/applog.h"

namespace {

// Exercises the value classes without any text: what lookups answer, who destroys what, and when
// two values are equal. Containers own the values handed to them by pointer, and Tracked makes
// this visible by counting destructions in an integer of the test. Failing calls are judged three
// ways: by the result, by what happened to the output argument, and by the captured log.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Counts its destructions, to see what a container destroys and when.
class Tracked : public CBencode {
 public:
  // The base is an ordinary integer 1, so a dictionary can store it and look it up as a number.
  explicit Tracked(int* destroyed) : CBencode(int64_t{1}), destroyed_(destroyed) {}
  // Containers hold their children as CBencode pointers, so the count relies on the virtual
  // destructor of the base.
  ~Tracked() override { ++*destroyed_; }

 private:
  // Borrowed: the counter has to outlive the container, which is why the tests declare it first.
  int* destroyed_;
};

// Records its number when destroyed, to see the order of destruction.
class Numbered : public CBencode {
 public:
  Numbered(int number, std::vector<int>* order) : CBencode(int64_t{number}), order_(order) {}
  ~Numbered() override { order_->push_back(static_cast<int>(IntegerValue())); }

 private:
  std::vector<int>* order_;
};

// Walks the dictionary by index, so the result shows the order in which it keeps its keys.
std::vector<std::string> Keys(const CBencodeDictionary& d) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < d.Count(); ++i) keys.push_back(d.KeyAt(i));
  return keys;
}

TEST(BencodeValues, StringsEndAtTheirFirstZeroByte) {
  CBencode s(std::string("ab\0cd", 5));
  std::string out;
  ASSERT_TRUE(s.Get(out));
  EXPECT_EQ(out, "ab");

  CBencodeDictionary d(true);
  // Keys are cut in the same way as values: three bytes go in and the key found is "k".
  d.Set(std::string("k\0x", 3), std::string("v\0w", 3));
  EXPECT_EQ(Keys(d), std::vector<std::string>{"k"});
  ASSERT_TRUE(d.Get("k", out));
  EXPECT_EQ(out, "v");
}

TEST(BencodeValues, TypeMismatchesAreRefusedAndLogged) {
  tl::ScopedLogCapture log;
  CBencode number(int64_t{7});
  CBencode text(std::string("7"));
  std::string s = "unchanged";
  int64_t n = 42;
  EXPECT_FALSE(number.Get(s));
  EXPECT_EQ(s, "unchanged");
  EXPECT_FALSE(text.Get(n));
  // Set does not change the type of a value: a string refuses an integer, just as reading it as
  // one does. Together with the Get above, this makes the two messages counted below.
  EXPECT_FALSE(text.Set(int64_t{1}));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(log.sink().Contains('E', "Bencode is not of type string"));
  EXPECT_EQ(log.sink().Count('E', "Bencode is not of type integer"), 2u);
  EXPECT_FALSE(text.Add(1));
  EXPECT_TRUE(log.sink().Contains('E', "Add function called for non-Integer bencode type"));
}

TEST(BencodeValues, AddStaysInTheSigned64BitRange) {
  struct Case {
    int64_t start, delta;
    bool ok;
    int64_t result;
  };
  // The extremes are approached from both sides. 5 + kMin fits although kMin cannot be negated, so
  // an overflow check must not negate the delta; -1 + kMin falls one below the range.
  const Case cases[] = {
      {kMax, 1, false, kMax}, {kMin, -1, false, kMin}, {kMax, 0, true, kMax},
      {kMin, 0, true, kMin},  {kMax - 1, 1, true, kMax}, {kMin + 1, -1, true, kMin},
      {-5, kMax, true, kMax - 5}, {5, kMin, true, kMin + 5}, {1, kMin, true, kMin + 1},
      {-1, kMin, false, -1},
  };
  for (const Case& c : cases) {
    tl::ScopedLogCapture log;
    CBencode v(c.start);
    EXPECT_EQ(v.Add(c.delta), c.ok) << c.start << " + " << c.delta;
    int64_t out = 0;
    v.Get(out);
    // A refused Add leaves the start value as it was, without wrapping or clamping.
    EXPECT_EQ(out, c.result) << c.start << " + " << c.delta;
    EXPECT_EQ(log.sink().Contains('E', "Add operation will cause integer overflow"), !c.ok);
  }
}

TEST(BencodeValues, DictionaryKeysSortAsUnsignedBytes) {
  CBencodeDictionary d(true);
  // With signed characters "\xff" would be -1 and sort before "B"; as a byte it is 255 and comes
  // last. The empty key comes first, and a prefix goes before the longer key.
  for (const char* k : {"b", "a", "ab", "B", "\xff", ""}) d.Set(k, int64_t{1});
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"", "B", "a", "ab", "b", "\xff"}));
}

TEST(BencodeValues, SetReplacesAndDestroysTheEarlierValue) {
  int destroyed = 0;
  CBencodeDictionary d(true);
  // The dictionary takes ownership of the pointer, so the test never deletes it.
  d.Set("k", new Tracked(&destroyed));
  d.Set("k", std::string("second"));
  // Checked while the dictionary is still alive: replacing destroys the old value at once, not at
  // the end.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(d.Count(), 1u);
  std::string out;
  ASSERT_TRUE(d.Get("k", out));
  EXPECT_EQ(out, "second");
}

TEST(BencodeValues, SettingTheStoredValueAgainIsHarmless) {
  int destroyed = 0;
  {
    CBencodeDictionary d(true);
    auto* value = new Tracked(&destroyed);
    d.Set("k", value);
    // Set normally destroys the value it replaces. Doing that here would leave the dictionary with
    // a dangling pointer and lead to a second delete later.
    EXPECT_TRUE(d.Set("k", value));
    EXPECT_EQ(destroyed, 0);
    int64_t n = 0;
    EXPECT_TRUE(d.Get("k", n));
  }
  // Exactly one destruction, when the dictionary goes out of scope.
  EXPECT_EQ(destroyed, 1);
}

TEST(BencodeValues, DictionaryAddCreatesAccumulatesAndRefusesStrings) {
  tl::ScopedLogCapture log;
  CBencodeDictionary d(true);
  // A missing key counts as zero, so the first call stores 21 and the second makes it 42.
  EXPECT_TRUE(d.Add("n", 21));
  EXPECT_TRUE(d.Add("n", 21));
  int64_t n = 0;
  ASSERT_TRUE(d.Get("n", n));
  EXPECT_EQ(n, 42);
  d.Set("s", std::string("text"));
  EXPECT_FALSE(d.Add("s", 1));
  EXPECT_TRUE(log.sink().Contains('E', "Add function called for non-Integer bencode type"));
  // A key with a null value is not a missing key: Add refuses it and does not create a number.
  d.Set("null", static_cast<CBencode*>(nullptr));
  EXPECT_FALSE(d.Add("null", 1));
}

TEST(BencodeValues, GetWithAndWithoutCreation) {
  tl::ScopedLogCapture log;
  CBencodeDictionary d(true);
  // A made-up address that is never followed; it shows whether Get wrote to the pointer.
  auto* const sentinel = reinterpret_cast<CBencodeList*>(0x1);
  CBencodeList* list = sentinel;
  EXPECT_FALSE(d.Get("l", list, false));
  // A missing key leaves the pointer alone, whereas a value of the wrong type sets it to null, as
  // the check on sub below shows.
  EXPECT_EQ(list, sentinel);
  list = nullptr;
  ASSERT_TRUE(d.Get("l", list, true));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->KeepExisting());
  CBencodeList* again = nullptr;
  ASSERT_TRUE(d.Get("l", again, true));
  EXPECT_EQ(again, list);

  d.Set("s", std::string("text"));
  CBencodeDictionary* sub = reinterpret_cast<CBencodeDictionary*>(0x1);
  // The creation flag helps with missing keys only: an existing string is not replaced, and it can
  // still be read afterwards.
  EXPECT_FALSE(d.Get("s", sub, true));
  EXPECT_EQ(sub, nullptr);
  EXPECT_TRUE(log.sink().Contains('E', "Dictionary item is not a dictionary"));
  std::string s;
  EXPECT_TRUE(d.Get("s", s));
  EXPECT_EQ(s, "text");
  EXPECT_FALSE(d.Get("s", list, false));
  EXPECT_TRUE(log.sink().Contains('E', "Dictionary item is not a list"));
}

TEST(BencodeValues, EmptyEntriesAnswerFalseToLookups) {
  tl::ScopedLogCapture log;
  CBencodeDictionary d(true);
  d.Set("k", static_cast<CBencode*>(nullptr));
  std::string s;
  int64_t n = 0;
  BencodeType type = BencodeType::Integer;
  CBencodeDictionary* sub = nullptr;
  EXPECT_FALSE(d.Get("k", s));
  EXPECT_FALSE(d.Get("k", n));
  EXPECT_FALSE(d.GetType("k", type));
  EXPECT_FALSE(d.GetType("missing", type));
  // Even with creation allowed, the null entry is not filled; it is reported as being of the wrong
  // type.
  EXPECT_FALSE(d.Get("k", sub, true));
  EXPECT_TRUE(log.sink().Contains('E', "Dictionary item is not a dictionary"));
  // The null entry does exist as a key, so the first removal succeeds and the second finds
  // nothing.
  EXPECT_TRUE(d.Remove("k"));
  EXPECT_FALSE(d.Remove("k"));
  d.Set("list", new CBencodeList(true));
  ASSERT_TRUE(d.GetType("list", type));
  EXPECT_EQ(type, BencodeType::List);
}

TEST(BencodeValues, ContainersDestroyTheirChildren) {
  int destroyed = 0;
  {
    CBencodeList list(false);
    CBencodeDictionary* d = nullptr;
    list.Append(d);
    d->Set("a", new Tracked(&destroyed));
    d->Set("b", new Tracked(&destroyed));
    EXPECT_TRUE(d->Remove("a"));
    // Removal destroys the child at once. The other one goes with the list, which destroys the
    // dictionary, which in turn destroys "b".
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

// Each value goes after the values inside it, siblings in order, a dictionary's in key order;
// a tree deeper than any thread's stack would hold in recursive calls is freed too.
TEST(BencodeValues, DestructionRunsInOrderAtAnyDepth) {
  std::vector<int> order;
  {
    CBencodeList list(false);
    list.Append(int64_t{0});
    CBencodeList* items = nullptr;
    list.Append(items);
    CBencodeDictionary* first = nullptr;
    items->Append(first);
    first->Set("b", new Numbered(3, &order));  // set before "a", destroyed after it
    first->Set("a", new Numbered(2, &order));
    first->Set("0", new Numbered(1, &order));
    CBencodeList* inner = nullptr;
    first->Get("c", inner, true);
    CBencodeDictionary* innermost = nullptr;
    inner->Append(innermost);
    innermost->Set("z", new Numbered(4, &order));
    // A bare value of a container's type holds nothing and goes as a leaf.
    first->Set("d", new CBencode(BencodeType::List));
    CBencodeDictionary* second = nullptr;
    items->Append(second);
    second->Set("x", new Numbered(5, &order));
    list.Append(std::string("end"));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));

  order.clear();
  CBencodeDictionary cleared(true);
  cleared.Set("n", new Numbered(2, &order));
  CBencodeList* list = nullptr;
  cleared.Get("m", list, true);
  list->Append(int64_t{7});
  cleared.Set("a", new Numbered(1, &order));
  cleared.Clear();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(cleared.Count(), 0u);
  EXPECT_TRUE(cleared.Set("a", int64_t{1}));

  constexpr int kDepth = 300000;
  {
    CBencodeList deep(false);
    CBencodeList* at = &deep;
    for (int i = 0; i < kDepth; ++i) {
      CBencodeList* next = nullptr;
      at->Append(int64_t{i});
      at->Append(next);
      at = next;
    }
  }
  CBencodeDictionary chain(true);
  CBencodeDictionary* at = &chain;
  for (int i = 0; i < kDepth; ++i) at->Get("next", at, true);
  chain.Clear();
  EXPECT_EQ(chain.Count(), 0u);
}

TEST(BencodeValues, ListIndexingAndAppending) {
  tl::ScopedLogCapture log;
  CBencodeList list(false);
  // An index out of range answers null and logs an error instead of failing hard, so callers have
  // to test the result.
  EXPECT_EQ(list[0], nullptr);
  list.Append(std::string("a"));
  list.Append(int64_t{2});
  CBencodeList* inner = nullptr;
  list.Append(inner);
  ASSERT_NE(inner, nullptr);
  // The new list gets true although the outer one was made with false: Append does not pass on its
  // own setting.
  EXPECT_TRUE(inner->KeepExisting());
  EXPECT_EQ(list[2], inner);
  EXPECT_EQ(list[3], nullptr);
  EXPECT_EQ(log.sink().Count('E', "Out-of-bound bencode list item access"), 2u);

  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  // Clear leaves a usable list, and numbering starts again at zero.
  list.Append(int64_t{9});
  int64_t n = 0;
  ASSERT_NE(list[0], nullptr);
  EXPECT_TRUE(list[0]->Get(n));
  EXPECT_EQ(n, 9);
}

TEST(BencodeValues, ClearResetsEachKind) {
  CBencode n(int64_t{5});
  CBencode s(std::string("abc"));
  n.Clear();
  s.Clear();
  // The type stays and only the content is reset: a number becomes 0, a string becomes empty.
  EXPECT_TRUE(n == CBencode(int64_t{0}));
  EXPECT_TRUE(s == CBencode(std::string()));
  CBencodeDictionary d(true);
  d.Set("a", int64_t{1});
  d.Clear();
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_TRUE(d.Set("a", int64_t{2}));
}

TEST(BencodeValues, Equality) {
  tl::ScopedLogCapture log;
  CBencodeList emptyA(true), emptyB(false);
  CBencodeDictionary emptyD(true);
  // The constructor flag is not part of the value: lists made with true and false are equal.
  EXPECT_TRUE(emptyA == emptyB);
  EXPECT_FALSE(emptyA == emptyD);
  EXPECT_FALSE(emptyD == emptyA);
  EXPECT_FALSE(CBencode(int64_t{12}) == CBencode(std::string("12")));
  EXPECT_TRUE(CBencode(std::string("x")) == CBencode(std::string("x")));
  EXPECT_FALSE(CBencode(std::string("x")) == CBencode(std::string("xy")));

  // Keys take part: equal values under other keys differ.
  CBencodeDictionary a(true), b(true);
  a.Set("k1", int64_t{1});
  b.Set("k2", int64_t{1});
  EXPECT_FALSE(a == b);
  b.Remove("k2");
  b.Set("k1", int64_t{1});
  EXPECT_TRUE(a == b);
  // Null entries never match each other, so two dictionaries that were equal a moment ago now
  // differ despite having the same keys.
  a.Set("n", static_cast<CBencode*>(nullptr));
  b.Set("n", static_cast<CBencode*>(nullptr));
  EXPECT_FALSE(a == b);

  // A bare base value of a container type reaches the base comparison.
  CBencode bareList(BencodeType::List);
  EXPECT_FALSE(bareList == CBencode(BencodeType::List));
  EXPECT_TRUE(log.sink().Contains('E', "Unexpected Bencode type"));
  // Both sides carry the List type, yet the base value is no real list, so a matching type alone
  // must not be enough.
  EXPECT_FALSE(emptyA == bareList);
}

}  // namespace
