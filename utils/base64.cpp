// Base64 through OpenSSL BIO chains: a base64 filter over a memory BIO, which writes lines of 64
// characters, each ended by a line feed.
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <memory>

#include "farcall/tl_utils.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

struct BioChainFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

constexpr int kDecodeChunk = 1024;

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The decoder filter answers an empty or short result, without an error, for text that is not
// base64 and for lines longer than it buffers. So the text is checked and freed of its line breaks
// first (false when it is not base64), and the filter decodes it as one line.
bool JoinBase64Lines(const char* text, size_t size, std::string& joined, size_t& decodedSize) {
  joined.clear();
  joined.reserve(size);
  size_t padding = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
    } else if (!IsBase64Letter(c) || padding != 0) {
      return false;  // a foreign character, or data after the fill characters
    }
    joined.push_back(c);
  }
  if (joined.size() % 4 != 0 || padding > 2) return false;
  decodedSize = joined.size() / 4 * 3 - padding;
  return true;
}

}  // namespace

TL_STATUSCODE Base64Encode(const std::string& in, int count, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count <= 0) return TL_STATUS_FAILURE;
    if (static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    BIO* base64 = BIO_new(BIO_f_base64());
    if (base64 == nullptr) return TL_STATUS_FAILURE;
    BioChain chain(base64);
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) return TL_STATUS_FAILURE;
    BIO_push(base64, memory);
    if (BIO_write(base64, in.data(), count) != count || BIO_flush(base64) != 1) {
      return TL_STATUS_FAILURE;
    }
    BUF_MEM* text = nullptr;
    BIO_get_mem_ptr(memory, &text);
    if (text == nullptr) return TL_STATUS_FAILURE;
    out.assign(text->data, text->length);
    return TL_STATUS_SUCCESS;
  });
}

TL_STATUSCODE Base64Decode(const std::string& in, int count, std::string& out, int& length) {
  length = 0;
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (count < 0 || static_cast<size_t>(count) > in.size()) return TL_STATUS_INVALID_ARGUMENT;
    std::string text;
    size_t expected = 0;
    if (!JoinBase64Lines(in.data(), static_cast<size_t>(count), text, expected)) {
      return TL_STATUS_FAILURE;
    }
    BIO* base64 = BIO_new(BIO_f_base64());
    if (base64 == nullptr) return TL_STATUS_FAILURE;
    BioChain chain(base64);
    BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (memory == nullptr) return TL_STATUS_FAILURE;
    BIO_push(base64, memory);
    std::string decoded;
    char chunk[kDecodeChunk];
    int n = 0;
    while ((n = BIO_read(base64, chunk, kDecodeChunk)) > 0) decoded.append(chunk, static_cast<size_t>(n));
    if (n < 0 || decoded.size() != expected) return TL_STATUS_FAILURE;
    out = std::move(decoded);
    length = static_cast<int>(out.size());
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
