// sm2_sig_verify against OpenSSL's SM2 verification of the same signature
// over the same 32-byte digest, in one run. Both sides reuse their key set-up;
// each iteration decodes the DER signature and verifies.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "core/OsslPtr.h"
#include "crypto/Sm2Verify.h"

namespace {

// One SM2 key, a random 32-byte digest and OpenSSL's DER signature over it, shared by both
// benchmarks so they verify the same input.
struct Material {
    EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")};
    Sm2KeyPtr ec{Sm2EcKeyFromPkey(key.get())};
    unsigned char e[32];
    std::vector<unsigned char> sig;

    Material()
    {
        RAND_bytes(e, sizeof e);
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        size_t len = 0;
        EVP_PKEY_sign_init(ctx.get());
        // The first call with a null buffer gives only the maximum length; DER signatures vary in
        // length, so the second resize keeps only the bytes written.
        EVP_PKEY_sign(ctx.get(), nullptr, &len, e, sizeof e);
        sig.resize(len);
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, e, sizeof e);
        sig.resize(len);
    }
};

// Built once, on first use, so key generation and signing stay outside the timed loops.
Material& M()
{
    static Material m;
    return m;
}

void BM_Ours_sm2_sig_verify(benchmark::State& state)
{
    Material& m = M();
    for (auto _ : state) {
        int r = sm2_verify_der(m.ec.get(), m.e, sizeof m.e, m.sig.data(), m.sig.size());
        if (r != 1)
            state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(r);
    }
}

void BM_OpenSSL_SM2_verify(benchmark::State& state)
{
    Material& m = M();
    // The context is set up once here, so each iteration times only the verification.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(m.key.get(), nullptr));
    EVP_PKEY_verify_init(ctx.get());
    for (auto _ : state) {
        int r = EVP_PKEY_verify(ctx.get(), m.sig.data(), m.sig.size(), m.e, sizeof m.e);
        if (r != 1)
            state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(r);
    }
}

// Each is registered twice in alternating order, so each is run and reported twice, interleaved
// with the other.
BENCHMARK(BM_OpenSSL_SM2_verify)->MinTime(1.0);
BENCHMARK(BM_Ours_sm2_sig_verify)->MinTime(1.0);
BENCHMARK(BM_OpenSSL_SM2_verify)->MinTime(1.0);
BENCHMARK(BM_Ours_sm2_sig_verify)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
