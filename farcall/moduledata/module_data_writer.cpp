// CModuleDataWriter: a module's data file, built over the feedback module's own bencode values and
// written with its own writer, then read back with its own reader before it is published, so
// that nothing reaches the file that the agent would refuse.
#include "farcall/module_data_writer.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "platform/locked_replace.h"
#include "utils/no_throw.h"

namespace {

// The report carries a module's data six levels below its own top level (a module of several
// tags), and a report must stay within the reader's nesting bound too.
constexpr int kReportLevelsAbove = 6;
constexpr int kMaxDepth = bencode::kMaxNesting - kReportLevelsAbove;
constexpr unsigned int kDataFileMode = 0640;  // readable by the feedback service's group

bool AcceptableText(const std::string& text) {
  return text.size() <= static_cast<size_t>(bencode::kMaxStringLength) &&
         text.find('\0') == std::string::npos;
}

template <typename Body>
TL_STATUSCODE Guarded(Body&& body) noexcept {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, std::forward<Body>(body));
}

}  // namespace

// Hidden, as nested types take the exported class's visibility: nothing instantiated over it
// (its vector's members in an unoptimised build) may leave the library.
struct __attribute__((visibility("hidden"))) CModuleDataWriter::Content {
  // One container a handle names; the tree owns it.
  struct Node {
    CBencodeDictionary* dictionary;
    CBencodeList* list;
    int depth;
  };

  Content() : top(true) { nodes.push_back(Node{&top, nullptr, 1}); }

  // The node of `handle` when it is of the wanted kind, else null.
  const Node* Dictionary(Container handle) const {
    return handle < nodes.size() && nodes[handle].dictionary != nullptr ? &nodes[handle] : nullptr;
  }
  const Node* List(Container handle) const {
    return handle < nodes.size() && nodes[handle].list != nullptr ? &nodes[handle] : nullptr;
  }
  // Whether `key` may go into the dictionary of `node`.
  static bool FreeKey(const Node& node, const std::string& key) {
    BencodeType type;
    return AcceptableText(key) && !node.dictionary->GetType(key, type);
  }

  // A new empty dictionary or list (Child) under `key` of a dictionary, or appended to a list
  // (key null), with its handle in `added`.
  template <typename Child>
  TL_STATUSCODE AddContainer(Container parent, const std::string* key, Container& added) {
    const Node* node = key != nullptr ? Dictionary(parent) : List(parent);
    if (node == nullptr || node->depth >= kMaxDepth || (key != nullptr && !FreeKey(*node, *key))) {
      return TL_STATUS_INVALID_ARGUMENT;
    }
    const Node above = *node;
    // Room for the handle first, so that once the tree holds the child its handle cannot fail.
    if (nodes.size() == nodes.capacity()) nodes.reserve(nodes.size() * 2);
    Child* child = nullptr;
    const bool ok = key != nullptr ? above.dictionary->Get(*key, child, true) : above.list->Append(child);
    if (!ok || child == nullptr) return TL_STATUS_FAILURE;
    added = static_cast<Container>(nodes.size());
    nodes.push_back(NodeOf(child, above.depth + 1));
    return TL_STATUS_SUCCESS;
  }
  static Node NodeOf(CBencodeDictionary* dictionary, int depth) { return Node{dictionary, nullptr, depth}; }
  static Node NodeOf(CBencodeList* list, int depth) { return Node{nullptr, list, depth}; }

  CBencodeDictionary top;
  std::vector<Node> nodes;  // index = handle
};

CModuleDataWriter::CModuleDataWriter() : content_(new (std::nothrow) Content) {}

CModuleDataWriter::~CModuleDataWriter() { delete content_; }

TL_STATUSCODE CModuleDataWriter::SetInteger(Container dictionary, const std::string& key,
                                            int64_t value) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    const Content::Node* node = content_->Dictionary(dictionary);
    if (node == nullptr || !Content::FreeKey(*node, key)) return TL_STATUS_INVALID_ARGUMENT;
    return node->dictionary->Set(key, value) ? TL_STATUS_SUCCESS : TL_STATUS_FAILURE;
  });
}

TL_STATUSCODE CModuleDataWriter::SetString(Container dictionary, const std::string& key,
                                           const std::string& value) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    const Content::Node* node = content_->Dictionary(dictionary);
    if (node == nullptr || !Content::FreeKey(*node, key) || !AcceptableText(value)) {
      return TL_STATUS_INVALID_ARGUMENT;
    }
    return node->dictionary->Set(key, value) ? TL_STATUS_SUCCESS : TL_STATUS_FAILURE;
  });
}

TL_STATUSCODE CModuleDataWriter::SetDictionary(Container dictionary, const std::string& key,
                                               Container& added) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    return content_->AddContainer<CBencodeDictionary>(dictionary, &key, added);
  });
}

TL_STATUSCODE CModuleDataWriter::SetList(Container dictionary, const std::string& key,
                                         Container& added) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    return content_->AddContainer<CBencodeList>(dictionary, &key, added);
  });
}

TL_STATUSCODE CModuleDataWriter::AppendInteger(Container list, int64_t value) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    const Content::Node* node = content_->List(list);
    if (node == nullptr) return TL_STATUS_INVALID_ARGUMENT;
    return node->list->Append(value) ? TL_STATUS_SUCCESS : TL_STATUS_FAILURE;
  });
}

TL_STATUSCODE CModuleDataWriter::AppendString(Container list, const std::string& value) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    const Content::Node* node = content_->List(list);
    if (node == nullptr || !AcceptableText(value)) return TL_STATUS_INVALID_ARGUMENT;
    return node->list->Append(value) ? TL_STATUS_SUCCESS : TL_STATUS_FAILURE;
  });
}

TL_STATUSCODE CModuleDataWriter::AppendDictionary(Container list, Container& added) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    return content_->AddContainer<CBencodeDictionary>(list, nullptr, added);
  });
}

TL_STATUSCODE CModuleDataWriter::AppendList(Container list, Container& added) {
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    return content_->AddContainer<CBencodeList>(list, nullptr, added);
  });
}

TL_STATUSCODE CModuleDataWriter::WriteFile(const std::string& path, int* systemError) {
  if (systemError != nullptr) *systemError = 0;
  return Guarded([&] {
    if (content_ == nullptr) return TL_STATUS_FAILURE;
    if (path.empty() || path.find('\0') != std::string::npos) return TL_STATUS_INVALID_ARGUMENT;
    CBencodeStream text(std::wstring(), false);
    if (!content_->top.Externalize(text)) return TL_STATUS_FAILURE;
    if (text.Content().size() > bencode::kMaxFileSize) return TL_STATUS_INVALID_ARGUMENT;
    const std::string body(text.Content());
    text.Reset();
    // What the agent's reader makes of it, with its bounds: the file must read back whole.
    CBencodeStream reread(std::wstring(), false);
    reread.Assign(body);
    CBencodeDictionary check(false);
    if (!check.Internalize(reread) || !(check == content_->top)) return TL_STATUS_FAILURE;
    const int rc = platform::ReplaceFileLocked(path, body, kDataFileMode);
    if (rc == ENOMEM) return TL_STATUS_FAILURE;
    if (rc != 0) {
      if (systemError != nullptr) *systemError = rc;
      return TL_STATUS_FILE_ERROR;
    }
    return TL_STATUS_SUCCESS;
  });
}
