// A request as cefcollect reads it, whatever the peer sent: the head's path, body start and
// Content-Length, then the post book's three kinds of post (refused with the announced size,
// answered with the body, left unanswered). The head parser takes the path from the request
// line alone and the body as what follows the blank line; every index line is one strict JSON
// object in valid UTF-8 giving the path back, and every printed line stays one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "json_reader.h"
#include "tools/cefcollect/post_book.h"
#include "tools/cefcollect/request_head.h"

namespace {

using fuzzjson::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckHead(const std::string& data, const cefcollect::RequestHead& head) {
  const size_t end = data.find("\r\n\r\n");
  Require(head.bodyStart == data.substr(end + 4));
  const std::string line = data.substr(0, data.find("\r\n"));
  Require(head.path.find_first_of(" ?\r") == std::string::npos);
  if (!head.path.empty()) Require(line.find(" " + head.path) != std::string::npos);
}

void CheckIndex(const std::string& index, const std::string& path, size_t posts) {
  size_t lines = 0;
  for (size_t start = 0; start < index.size(); ++lines) {
    const size_t end = index.find('\n', start);
    Require(end != std::string::npos);
    Value record;
    Require(fuzzjson::Parse(index.substr(start, end - start), record) && record.Is(Value::Kind::kObject));
    Require(fuzzjson::NamesBytes(record.Member("path"), path) &&
            fuzzjson::NamesBytes(record.Member("peer"), "127.0.0.1"));
    for (const char* field : {"time", "size", "sha256", "answer", "stored"}) {
      Require(record.Member(field) != nullptr);
    }
    const Value* size = record.Member("size");
    Require(size->Is(Value::Kind::kNull) || (size->Is(Value::Kind::kNumber) &&
                                              size->text.find_first_not_of("0123456789") == std::string::npos));
    start = end + 1;
  }
  Require(lines == posts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cefcollect::RequestHead head;
  if (!cefcollect::ParseRequestHead(bytes, head)) {
    Require(bytes.find("\r\n\r\n") == std::string::npos);
    return 0;
  }
  CheckHead(bytes, head);

  static const std::string store = fuzzsupport::ScratchDir() + "/store";
  std::error_code ignored;
  std::filesystem::remove_all(store, ignored);
  std::filesystem::create_directory(store, ignored);
  cefcollect::CollectOptions options;
  options.storeDir = store;
  // A database a run would cost more than the rest of it: report_record_fuzz fills one.
  options.database = false;
  std::ostringstream out;
  {
    cefcollect::PostBook book(options, out);
    const cefcollect::PostFrom from{"127.0.0.1", head.path};
    const size_t at = bytes.find("content-length:");
    book.Refuse(from, 413, at == std::string::npos ? "" : bytes.substr(at + 15, 24));
    book.Answer(from, head.bodyStart);
    book.Unanswered(from, head.bodyStart.size(), "the sender went before its body ended");
  }
  std::ifstream in(store + "/" + cefcollect::kIndexName, std::ios::binary);
  std::ostringstream index;
  index << in.rdbuf();
  CheckIndex(index.str(), head.path, 3);
  const std::string printed = out.str();
  size_t lines = 0;
  for (const char c : printed) lines += c == '\n' ? 1 : 0;
  Require(lines == 3 && printed.back() == '\n');
  return 0;
}
