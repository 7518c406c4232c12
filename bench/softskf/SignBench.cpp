// Signing rate of SKF_ECCSignData (library loaded with dlopen, user logged
// in) against OpenSSL signing the same 32-byte digest with an SM2 key
// directly. The token should stay within 10% of OpenSSL: its per-call work
// beyond the signature is a handle lookup and two stat() calls.
#include "device/skf/SkfApi.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Token {
  void* lib = nullptr;
  PFN_SKF_ECCSignData sign = nullptr;
  HCONTAINER cnt = nullptr;
  std::string dir;
  bool ok = false;
};

template <typename F>
F sym(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

// Builds the token once, on first use, through a function-local static. It makes a temporary
// store, creates a test token there with the command-line tool, loads the library, then connects,
// opens an application, logs in with the user PIN and opens the container. Any failing step
// returns early with ok false, but dir stays set for cleanup.
Token& token() {
  static Token t = [] {
    Token t;
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created path.
    char tmpl[] = "/tmp/softskf-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return t;
    t.dir = tmpl;
    // Set before both the tool and dlopen run, so both use this store.
    setenv("ZIR_SOFTSKF_DIR", tmpl, 1);
    std::string cmd = std::string("'") + SOFTSKF_CLI + "' make-test-token --serial BENCH >/dev/null";
    if (std::system(cmd.c_str()) != 0) return t;
    t.lib = dlopen(SOFTSKF_LIBRARY, RTLD_NOW);
    if (!t.lib) return t;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    char apps[256] = {0};
    // apps is later passed as a C string, so only the first enumerated application name is opened.
    ULONG len = sizeof apps, retry = 0;
    t.sign = sym<PFN_SKF_ECCSignData>(t.lib, "SKF_ECCSignData");
    // The && chain stops at the first step that does not return SAR_OK, leaving ok false.
    t.ok = t.sign &&
           sym<PFN_SKF_ConnectDev>(t.lib, "SKF_ConnectDev")((LPSTR) "BENCH", &dev) == SAR_OK &&
           sym<PFN_SKF_EnumApplication>(t.lib, "SKF_EnumApplication")(dev, apps, &len) == SAR_OK &&
           sym<PFN_SKF_OpenApplication>(t.lib, "SKF_OpenApplication")(dev, apps, &app) == SAR_OK &&
           sym<PFN_SKF_VerifyPIN>(t.lib, "SKF_VerifyPIN")(app, USER_TYPE, (LPSTR) "36925814", &retry) == SAR_OK &&
           sym<PFN_SKF_OpenContainer>(t.lib, "SKF_OpenContainer")(app, (LPSTR) "CntSM2256", &t.cnt) == SAR_OK;
    return t;
  }();
  return t;
}

// One fixed 32-byte digest shared by both benchmarks, so each side signs identical input.
uint8_t kDigest[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                       0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                       0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};

// Skips the whole run when token setup failed, and stops at the first failed signature.
void BM_SkfEccSignData(benchmark::State& state) {
  Token& t = token();
  if (!t.ok) {
    state.SkipWithError("software token not available");
    return;
  }
  ECCSIGNATUREBLOB sig;
  for (auto _ : state) {
    if (t.sign(t.cnt, kDigest, 32, &sig) != SAR_OK) {
      state.SkipWithError("SKF_ECCSignData failed");
      break;
    }
    benchmark::DoNotOptimize(sig);
  }
  // kIsRate divides the iteration count by elapsed time; for example, 3000 iterations in 0.3 s
  // gives 10000 signs_per_s.
  state.counters["signs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// Signs the raw digest with a fresh SM2 key through EVP_PKEY_sign, with no message hashing, as the
// token does.
void BM_OpenSslSm2SignDigest(benchmark::State& state) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1) {
    state.SkipWithError("OpenSSL SM2 unavailable");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return;
  }
  unsigned char der[80];
  for (auto _ : state) {
    // Reset on every iteration because EVP_PKEY_sign overwrites len with the length it wrote.
    size_t len = sizeof der;
    if (EVP_PKEY_sign(ctx, der, &len, kDigest, 32) != 1) {
      state.SkipWithError("EVP_PKEY_sign failed");
      break;
    }
    benchmark::DoNotOptimize(der);
  }
  state.counters["signs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

// Interleaved repetitions (see main) compared by their medians, so that load
// from other processes hits both sides alike.
BENCHMARK(BM_OpenSslSm2SignDigest)->MinTime(0.3)->Repetitions(8)->ReportAggregatesOnly(true);
// Both benchmarks use the same options, which fix the run names that printRatio looks up.
BENCHMARK(BM_SkfEccSignData)->MinTime(0.3)->Repetitions(8)->ReportAggregatesOnly(true);

// Console output plus the two rates, to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records signs_per_s by run name for runs without errors; with ReportAggregatesOnly these are
  // aggregate rows such as the median.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("signs_per_s");
      if (it != r.counters.end() && !r.error_occurred)
        rates_[r.benchmark_name()] = it->second.value;
    }
  }
  // Divides the token's median rate by OpenSSL's; for example, 9000/s over 10000/s prints 0.900.
  void printRatio() const {
    // These keys embed MinTime and Repetitions, so changing either breaks the lookup.
    auto a = rates_.find("BM_SkfEccSignData/min_time:0.300/repeats:8_median");
    auto b = rates_.find("BM_OpenSslSm2SignDigest/min_time:0.300/repeats:8_median");
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) {
      std::printf("ratio: unavailable\n");
      return;
    }
    std::printf("median rates: SKF_ECCSignData %.0f/s, OpenSSL SM2 sign %.0f/s, ratio %.3f (target >= 0.9)\n",
                a->second, b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Inserted right after the program name so that Initialize parses it like a user-given flag.
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  // Returns the existing token, or builds one if no benchmark used it, so that its directory can
  // be removed.
  Token& t = token();
  if (!t.dir.empty()) std::system(("rm -rf '" + t.dir + "'").c_str());
  benchmark::Shutdown();
  return 0;
}
