// Base64 and SHA-1 of TLRuntime::Utils beside OpenSSL at its best, in the same run:
//   - base64 of 16 MiB against EVP_EncodeBlock / EVP_DecodeBlock into a buffer sized in advance
//     (one unbroken line: the least work OpenSSL's coder can do);
//   - SHA-1 of 16 bytes against EVP with the algorithm fetched once and the context reused, and
//     against the one-shot EVP_Q_digest; SHA-1 of 16 MiB against the same best EVP use.
//
//   encoding_bench [benchmark flags] [INPUT_DIR]   (random16M.bin of the generator)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/median_reporter.h"
#include "farcall/tl_utils.h"

namespace {

// Filled once in main before a benchmark runs; the timed functions only read it. Its 16,777,216
// bytes fit the int lengths that both coders take.
std::string g_data;     // the 16 MiB input
std::string g_text;     // its base64 in our lines
// EVP_DecodeBlock takes no line breaks inside its text and needs a length divisible by 4, so it
// gets this copy while our decoder reads g_text.
std::string g_oneLine;  // its base64 as one line
const std::string g_small(16, 'k');

void OursEncode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    if (TLRuntime::Utils::Base64Encode(g_data, static_cast<int>(g_data.size()), out) != TL_STATUS_SUCCESS) {
      // SkipWithError does not leave the function: the rest of this pass still runs, and the loop
      // ends at its next check.
      state.SkipWithError("encode failed");
    }
    benchmark::DoNotOptimize(out.data());
    std::string().swap(out);  // a fresh output each time, as a caller that keeps none
  }
  // The rate counts input bytes, not the longer base64 text; the decoders count the same bytes, so
  // all four rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_data.size()));
}

void EvpEncodeBlock(benchmark::State& state) {
  for (auto _ : state) {
    // Four characters for each group of three bytes, a partial group included, and one byte for
    // the NUL that EVP_EncodeBlock appends. For 16,777,216 bytes that is 5,592,406 groups, so
    // 22,369,624 characters and the NUL. The allocation is timed, as our encoder's is.
    std::unique_ptr<unsigned char[]> out(new unsigned char[(g_data.size() + 2) / 3 * 4 + 1]);
    EVP_EncodeBlock(out.get(), reinterpret_cast<const unsigned char*>(g_data.data()),
                    static_cast<int>(g_data.size()));
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_data.size()));
}

void OursDecode(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop, so each pass pays for growing and freeing the output, like the
    // buffer allocated on the OpenSSL side.
    std::string out;
    int length = 0;
    if (TLRuntime::Utils::Base64Decode(g_text, static_cast<int>(g_text.size()), out, length) !=
        TL_STATUS_SUCCESS) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_data.size()));
}

void EvpDecodeBlock(benchmark::State& state) {
  for (auto _ : state) {
    // Every 4 characters give 3 bytes, padding included: 22,369,624 characters need 16,777,218
    // bytes, two more than the input.
    std::unique_ptr<unsigned char[]> out(new unsigned char[g_oneLine.size() / 4 * 3]);
    // A good result is the full 16,777,218, since EVP_DecodeBlock counts the bytes that padding
    // stands for; only a negative value means failure, so the result is not compared with the
    // input's size.
    if (EVP_DecodeBlock(out.get(), reinterpret_cast<const unsigned char*>(g_oneLine.data()),
                        static_cast<int>(g_oneLine.size())) < 0) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_data.size()));
}

// The input comes by pointer so that one function serves both sizes; the string must outlive the
// run, which the globals passed in main do.
void OursSha1(benchmark::State& state, const std::string* input) {
  std::string digest;
  for (auto _ : state) {
    TLRuntime::Utils::GetSHA1Hash(reinterpret_cast<const unsigned char*>(input->data()),
                                  static_cast<unsigned int>(input->size()), digest);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input->size()));
}

// The best EVP use: the algorithm fetched once, one context reused.
void EvpFetchedOnce(benchmark::State& state, const std::string* input) {
  // Fetching looks the algorithm up among the providers, a cost that would weigh heavily on a
  // 16-byte hash, so it stays outside the timed loop together with the context's allocation.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Each pass must initialise again, because a finalised context takes no more data until then;
    // the context itself is kept.
    EVP_DigestInit_ex2(context, md, nullptr);
    EVP_DigestUpdate(context, input->data(), input->size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input->size()));
}

// Names the algorithm on every call, so the lookup and a temporary context are part of the time,
// unlike in EvpFetchedOnce.
void EvpQuickDigest(benchmark::State& state, const std::string* input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  for (auto _ : state) {
    EVP_Q_digest(nullptr, "SHA1", nullptr, input->data(), input->size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input->size()));
}

// Prints nothing when either side has no result, for instance when a benchmark filter left it out.
// The ratio is of times, so above 1 means ours is slower: 6 against 4 gives 1.50. Both names must
// be registered with the same unit.
void Line(const benchreport::MedianReporter& results, const char* what, const std::string& ours,
          const std::string& peer) {
  const benchreport::Result* a = results.Find(ours);
  const benchreport::Result* b = results.Find(peer);
  if (a == nullptr || b == nullptr) return;
  std::printf("  %-34s ours %10.4g  peer %10.4g  ratio %.2f\n", what, a->time, b->time, a->time / b->time);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string dir = FARCALL_BENCH_DEFAULT_INPUTS;
  // Initialize has already removed the benchmark flags it knows from argv, so the first argument
  // left is the directory.
  if (argc > 1) dir = argv[1];
  const std::string source = dir + "/random16M.bin";
  g_data = benchinputs::ReadWhole(source);
  // Exactly 16,777,216 bytes are required, because the benchmark names and the summary state that
  // size; a file of another length is refused like an absent one.
  if (g_data.size() != 16u << 20) {
    std::fprintf(stderr, "encoding_bench: %s is missing; generate the inputs with\n"
                 "  python3 bench/gen_bencode_inputs.py %s\n", source.c_str(), dir.c_str());
    return 1;
  }
  TLRuntime::Utils::Base64Encode(g_data, static_cast<int>(g_data.size()), g_text);
  for (char c : g_text) {
    if (c != '\n') g_oneLine.push_back(c);
  }
  // Wall time decides how many iterations are run, and it is also the time that MedianReporter
  // keeps for the summary.
  const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
  const auto ns = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kNanosecond)->UseRealTime(); };
  // These names are the keys that the Line calls below look up; a name changed in one place only
  // makes its summary line vanish without an error.
  ms(benchmark::RegisterBenchmark("b64_encode/ours", OursEncode));
  ms(benchmark::RegisterBenchmark("b64_encode/evp_encodeblock", EvpEncodeBlock));
  ms(benchmark::RegisterBenchmark("b64_decode/ours", OursDecode));
  ms(benchmark::RegisterBenchmark("b64_decode/evp_decodeblock", EvpDecodeBlock));
  ns(benchmark::RegisterBenchmark("sha1_16B/ours", OursSha1, &g_small));
  ns(benchmark::RegisterBenchmark("sha1_16B/evp_fetched_once", EvpFetchedOnce, &g_small));
  ns(benchmark::RegisterBenchmark("sha1_16B/evp_q_digest", EvpQuickDigest, &g_small));
  ms(benchmark::RegisterBenchmark("sha1_16MiB/ours", OursSha1, &g_data));
  ms(benchmark::RegisterBenchmark("sha1_16MiB/evp_fetched_once", EvpFetchedOnce, &g_data));
  benchreport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSummary (ratio = ours / peer, measured in this run)\n");
  Line(reporter, "base64 encode 16 MiB", "b64_encode/ours", "b64_encode/evp_encodeblock");
  Line(reporter, "base64 decode 16 MiB", "b64_decode/ours", "b64_decode/evp_decodeblock");
  Line(reporter, "SHA-1 of 16 bytes", "sha1_16B/ours", "sha1_16B/evp_fetched_once");
  Line(reporter, "SHA-1 of 16 bytes, peer one-shot", "sha1_16B/ours", "sha1_16B/evp_q_digest");
  Line(reporter, "SHA-1 of 16 MiB", "sha1_16MiB/ours", "sha1_16MiB/evp_fetched_once");
  benchmark::Shutdown();
  return 0;
}
