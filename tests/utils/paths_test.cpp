/*
 * Checks how two path parts are joined and how file names are cut out of paths, singly and for
 * whole lists. The file name tests build on each other: the single call sets the rules for cutting
 * and terminating in a buffer of given capacity, and the list call shows the same cut at a fixed
 * length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farcall/tl_utils.h"

namespace {

using namespace TLRuntime::Utils;

// A separator is added only if neither side of the joint has one, none is removed there, and one
// at the end of the result is dropped. That holds for separators of one character: with "//" the
// joint always gets another, so "a//" and "//b//" meet with six slashes and the end keeps its two.
TEST(ConcatenatePathTest, JoinsWithoutDoublingTheSeparatorAtTheJoint) {
  const struct {
    std::wstring first, second, separator, joined;
  } cases[] = {
      {L"a", L"b", L"/", L"a/b"},
      {L"a/", L"b", L"/", L"a/b"},
      {L"a", L"/b", L"/", L"a/b"},
      {L"a", L"b/", L"/", L"a/b"},
      {L"a/", L"/b", L"/", L"a//b"},  // both separators stay
      {L"", L"b", L"/", L"b"},
      {L"a", L"", L"/", L"a"},
      {L"a/", L"", L"/", L"a/"},      // an empty part answers the other one untouched
      {L"a", L"b", L"", L"ab"},
      {L"a", L"b", L"\\", L"a\\b"},
      {L"a", L"b", L"//", L"a//b"},   // a longer separator never matches
      {L"a//", L"//b//", L"//", L"a//////b//"},
      {L"a", L"/", L"/", L"a"},       // joined "a/" loses its trailing separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConcatenatePath(c.first, c.second, c.separator), c.joined);
  }
}

TEST(FileNameTest, TakesThePartAfterTheLastBackslash) {
  const struct {
    const wchar_t* path;
    unsigned int capacity;
    std::wstring name;
  } cases[] = {
      {L"c:\\dir\\file.txt", 260, L"file.txt"},
      {L"file.txt", 260, L"file.txt"},
      {L"/usr/lib/file.txt", 260, L"/usr/lib/file.txt"},  // a forward slash is no separator
      {L"c:\\dir\\", 260, L""},
      {L"", 260, L""},
      {L"c:\\dir\\file.txt", 5, L"file"},                  // cut, terminated
      {L"c:\\dir\\file.txt", 1, L""},
  };
  for (const auto& c : cases) {
    wchar_t buffer[261];  // one guard element past the largest capacity
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The capacity includes the terminator: with 5, "file.txt" is cut to the four characters
    // "file" and a zero, still with success. A path ending in a backslash gives an empty name,
    // also without an error.
    ASSERT_EQ(GetFileNameFromPath(c.path, buffer, c.capacity), TL_STATUS_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), c.name);
    EXPECT_EQ(buffer[c.capacity], L'#');  // nothing written past the capacity
  }
}

TEST(FileNameTest, RefusesMissingArguments) {
  wchar_t buffer[8];
  EXPECT_EQ(GetFileNameFromPath(nullptr, buffer, 8), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(GetFileNameFromPath(L"a", nullptr, 8), TL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(GetFileNameFromPath(L"a", buffer, 0), TL_STATUS_INVALID_ARGUMENT);
}

// Names are added after what the vector already holds. The name of 300 characters arrives with
// 259, which is a capacity of 260 less the terminator.
TEST(FileNameTest, AppendsTheNamesOfManyPaths) {
  std::vector<std::wstring> names = {L"kept"};
  const std::wstring longName(300, L'n');
  ASSERT_EQ(GetFileNamesFromPaths({L"c:\\a\\one.dmp", L"two.dmp", L"d\\" + longName}, names),
            TL_STATUS_SUCCESS);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], L"kept");
  EXPECT_EQ(names[1], L"one.dmp");
  EXPECT_EQ(names[2], L"two.dmp");
  EXPECT_EQ(names[3], std::wstring(259, L'n'));
}

// Appending to the vector being read can move its elements and lengthen the loop over it. The
// result must have just one new name for each of the two original paths, in their order.
TEST(FileNameTest, TheSameVectorMayBePathsAndNames) {
  std::vector<std::wstring> v = {L"c:\\a\\one.dmp", L"b\\two.dmp"};
  ASSERT_EQ(GetFileNamesFromPaths(v, v), TL_STATUS_SUCCESS);
  EXPECT_EQ(v, (std::vector<std::wstring>{L"c:\\a\\one.dmp", L"b\\two.dmp", L"one.dmp", L"two.dmp"}));
}

}  // namespace
