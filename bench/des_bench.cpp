// DES and triple DES (two- and three-key) in ECB, both directions, against
// OpenSSL's EVP ciphers. Each call sets the key, as the library's callers do
// (desCipher schedules the key on every call), so small buffers weigh the
// key schedule and large ones the block rounds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Ratios.h"
#include "util/Des.h"

namespace {

using yk::Bytes;

struct Variant {
    const char* name;   // benchmark name part
    const char* label;  // table row part
    std::size_t keyLength;
    int encryptMode;  // the library's mode; decryption is the mode minus one
    const EVP_CIPHER* (*cipher)();
};

const Variant kVariants[] = {
    {"Des", "DES", 8, yk::util::kDesEncrypt, EVP_des_ecb},
    {"Tdes16", "3DES-16", 16, yk::util::kTripleDesEncrypt, EVP_des_ede_ecb},
    {"Tdes24", "3DES-24", 24, yk::util::kTripleDesEncrypt, EVP_des_ede3_ecb},
};

const std::int64_t kSizes[] = {8, 64, 4096, 65536};

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 37 * i + (i >> 8));
    return b;
}

// Single DES lives in OpenSSL 3's legacy provider; triple DES in the default
// one. Both are loaded once, before any timing.
bool opensslProvidersLoaded() {
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                               OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return loaded;
}

// One OpenSSL call as a caller would make it: the context takes the key,
// padding off, update, final. False on any failure.
bool opensslCipher(EVP_CIPHER_CTX* ctx, const Variant& v, bool encrypt, const Bytes& key,
                   const Bytes& data, Bytes& out) {
    int len = 0;
    int tail = 0;
    return EVP_CipherInit_ex(ctx, v.cipher(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
           EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
           EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1 &&
           static_cast<std::size_t>(len + tail) == data.size();
}

void runOurs(benchmark::State& state, const Variant& v, bool encrypt) {
    const Bytes key = pattern(v.keyLength, 0x5A);
    const Bytes data = pattern(static_cast<std::size_t>(state.range(0)), 0x13);
    const int mode = encrypt ? v.encryptMode : v.encryptMode - 1;

    // A wrong result would make the timing meaningless: check once.
    EVP_CIPHER_CTX* ctx = opensslProvidersLoaded() ? EVP_CIPHER_CTX_new() : nullptr;
    Bytes want(data.size() + 8);
    const bool ok = ctx && opensslCipher(ctx, v, encrypt, key, data, want);
    EVP_CIPHER_CTX_free(ctx);
    want.resize(data.size());
    Bytes out;
    if (!ok || yk::util::desCipher(mode, key, data, out) != 0 || out != want) {
        state.SkipWithError("result differs from OpenSSL's");
        return;
    }

    for (auto _ : state) {
        const int rc = yk::util::desCipher(mode, key, data, out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void runOpenssl(benchmark::State& state, const Variant& v, bool encrypt) {
    const Bytes key = pattern(v.keyLength, 0x5A);
    const Bytes data = pattern(static_cast<std::size_t>(state.range(0)), 0x13);
    Bytes out(data.size() + 8);
    EVP_CIPHER_CTX* ctx = opensslProvidersLoaded() ? EVP_CIPHER_CTX_new() : nullptr;
    if (!ctx) {
        state.SkipWithError("OpenSSL's providers or context unavailable");
        return;
    }
    for (auto _ : state) {
        if (!opensslCipher(ctx, v, encrypt, key, data, out)) {
            state.SkipWithError("OpenSSL cipher failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Registers the benchmarks and one ratio row per variant, direction and size.
const bool kRegistered = [] {
    const std::string table = "DES / 3DES ECB, key set on every call: ours over OpenSSL EVP (aim <= 1.2)";
    for (const Variant& v : kVariants) {
        for (const bool encrypt : {true, false}) {
            const std::string dir = encrypt ? "enc" : "dec";
            const std::string ours = std::string("BM_") + v.name + "/" + dir + "/ours";
            const std::string ref = std::string("BM_") + v.name + "/" + dir + "/openssl";
            const Variant* vp = &v;
            auto* a = benchmark::RegisterBenchmark(
                ours.c_str(), [vp, encrypt](benchmark::State& s) { runOurs(s, *vp, encrypt); });
            auto* b = benchmark::RegisterBenchmark(
                ref.c_str(), [vp, encrypt](benchmark::State& s) { runOpenssl(s, *vp, encrypt); });
            for (const std::int64_t n : kSizes) {
                a->Arg(n);
                b->Arg(n);
            }
            for (const std::int64_t n : kSizes) {
                const std::string size = std::to_string(n);
                yk::bench::addRatio(table,
                                    std::string(v.label) + (encrypt ? " encrypt " : " decrypt ") + size +
                                        " B ours/OpenSSL",
                                    ours + "/" + size, ref + "/" + size, 1.2);
            }
        }
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) { return yk::bench::benchMain(argc, argv); }
