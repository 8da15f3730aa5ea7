// The module data writer driven by a program of calls read from the input (an operation, a
// handle, then its key, string or integer), beside a model of what it should hold. Each call
// succeeds or is refused exactly as the model says (a key twice, a zero byte, too deep, a handle
// of the wrong kind or never handed out); the file written is the model's bencode text, and the
// agent's reader reads it back whole and writes the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/module_data_writer.h"
#include "fuzz_support.h"

namespace {

using Container = CModuleDataWriter::Container;

void Require(bool ok) {
  if (!ok) std::abort();
}

// The model: containers by handle, each a dictionary (sorted keys) or a list of encoded values.
struct Node {
  bool list = false;
  int depth = 1;
  std::map<std::string, size_t> keys;  // key -> index into entries
  std::vector<std::pair<std::string, std::string>> entries;  // key (empty for a list), value text
  std::vector<std::pair<size_t, size_t>> children;  // entry index -> node
};

std::string Text(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
std::string Integer(int64_t v) { return "i" + std::to_string(v) + "e"; }

std::string Encode(const std::vector<Node>& nodes, size_t n) {
  const Node& node = nodes[n];
  std::map<size_t, size_t> child(node.children.begin(), node.children.end());
  const auto value = [&](size_t i) {
    const auto c = child.find(i);
    return c == child.end() ? node.entries[i].second : Encode(nodes, c->second);
  };
  std::string out = node.list ? "l" : "d";
  if (node.list) {
    for (size_t i = 0; i < node.entries.size(); ++i) out += value(i);
  } else {
    for (const auto& [key, i] : node.keys) out += Text(key) + value(i);
  }
  return out + "e";
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes() {
    const size_t n = std::min<size_t>(Byte() % 16, size_ - at_);
    const std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  int64_t Number() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
    return static_cast<int64_t>(v);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  constexpr int kMaxDepth = bencode::kMaxNesting - 6;
  CModuleDataWriter writer;
  std::vector<Node> nodes(1);
  std::vector<Container> handles{CModuleDataWriter::kTopLevel};  // the writer's, by model node
  Input in(data, size);
  while (in.More()) {
    const uint8_t op = in.Byte() % 8;
    const size_t target = in.Byte() % (nodes.size() + 1);  // one past the end: never handed out
    const Container handle = target < nodes.size() ? handles[target] : static_cast<Container>(handles.size() + 7);
    const bool toList = op >= 4;
    const std::string key = toList ? "" : in.Bytes();
    const bool container = op % 4 >= 2;
    std::string value;
    int64_t number = 0;
    if (op % 4 == 0) number = in.Number();
    if (op % 4 == 1) value = in.Bytes();

    Node* node = target < nodes.size() ? &nodes[target] : nullptr;
    const bool ok = node != nullptr && node->list == toList &&
                    (toList || (key.find('\0') == std::string::npos && node->keys.count(key) == 0)) &&
                    value.find('\0') == std::string::npos && (!container || node->depth < kMaxDepth);
    Container added = 0;
    TL_STATUSCODE rc = TL_STATUS_FAILURE;
    switch (op) {
      case 0: rc = writer.SetInteger(handle, key, number); break;
      case 1: rc = writer.SetString(handle, key, value); break;
      case 2: rc = writer.SetDictionary(handle, key, added); break;
      case 3: rc = writer.SetList(handle, key, added); break;
      case 4: rc = writer.AppendInteger(handle, number); break;
      case 5: rc = writer.AppendString(handle, value); break;
      case 6: rc = writer.AppendDictionary(handle, added); break;
      case 7: rc = writer.AppendList(handle, added); break;
    }
    Require(rc == (ok ? TL_STATUS_SUCCESS : TL_STATUS_INVALID_ARGUMENT));
    if (!ok) continue;
    const size_t entry = node->entries.size();
    node->entries.emplace_back(key, op % 4 == 0 ? Integer(number) : Text(value));
    if (!toList) node->keys[key] = entry;
    if (container) {
      const int depth = node->depth + 1;
      node->children.emplace_back(entry, nodes.size());
      Node child;
      child.list = op % 2 == 1;
      child.depth = depth;
      nodes.push_back(child);  // `node` is stale from here
      handles.push_back(added);
    }
  }

  static const std::string path = fuzzsupport::ScratchDir() + "/farcall.ben";
  Require(writer.WriteFile(path) == TL_STATUS_SUCCESS);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string expected = Encode(nodes, 0);
  Require(text.str() == expected);

  CBencodeDictionary read(true);
  CBencodeStream stream(L"", false);
  stream.Assign(text.str());
  Require(read.Internalize(stream));
  CBencodeStream again(L"", false);
  Require(read.Externalize(again) && std::string(again.Content()) == expected);
  return 0;
}
