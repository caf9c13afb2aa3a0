// Per-frame and per-handshake cost of the protocol's cryptography against the bare OpenSSL work
// it is made of, measured in the same run. The ratios printed at the end are what matter:
//   frame seal+open   FrameCipher / raw EVP AEAD        target <= 1.3
//   responder handshake  ephemeral key + derive / raw keygen + 3 X25519   target <= 1.5

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vantorel/bytes.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/handshake.hpp"

namespace {

using vantorel::Bytes;

constexpr std::size_t kPlaintextBytes = 64;

vantorel::SymmetricKey keyOf(std::uint8_t fill) {
    vantorel::SymmetricKey k;
    k.fill(fill);
    return k;
}

void BM_FrameCipherSealOpen(benchmark::State& state) {
    vantorel::FrameCipher phone(keyOf(1), keyOf(2));
    vantorel::FrameCipher mac(keyOf(2), keyOf(1));
    const Bytes plaintext(kPlaintextBytes, 0x42);
    for (auto _ : state) {
        Bytes frame = phone.seal(plaintext);
        Bytes opened = mac.open(frame);
        benchmark::DoNotOptimize(opened.data());
    }
}
BENCHMARK(BM_FrameCipherSealOpen);

// The same frames straight through EVP: one context per direction keyed once, a fresh nonce per
// frame, preallocated buffers, no lock and no counter checks.
void BM_RawEvpSealOpen(benchmark::State& state) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    const auto key = keyOf(1);
    EVP_EncryptInit_ex2(enc, cipher, key.data(), nullptr, nullptr);
    EVP_DecryptInit_ex2(dec, cipher, key.data(), nullptr, nullptr);
    const Bytes plaintext(kPlaintextBytes, 0x42);
    Bytes frame(8 + kPlaintextBytes + 16);
    Bytes opened(kPlaintextBytes);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        unsigned char nonce[12] = {};
        for (int i = 0; i < 8; ++i) {
            frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
        }
        std::copy(frame.begin(), frame.begin() + 8, nonce + 4);
        int n = 0;
        EVP_EncryptInit_ex2(enc, nullptr, nullptr, nonce, nullptr);
        EVP_EncryptUpdate(enc, frame.data() + 8, &n, plaintext.data(), kPlaintextBytes);
        EVP_EncryptFinal_ex(enc, frame.data() + 8 + n, &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, frame.data() + 8 + kPlaintextBytes);

        // The expected tag with the nonce, the fewest calls an open takes.
        const OSSL_PARAM tag[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, frame.data() + 8 + kPlaintextBytes, 16),
            OSSL_PARAM_construct_end(),
        };
        EVP_DecryptInit_ex2(dec, nullptr, nullptr, nonce, tag);
        EVP_DecryptUpdate(dec, opened.data(), &n, frame.data() + 8, kPlaintextBytes);
        if (EVP_DecryptFinal_ex(dec, opened.data() + n, &n) != 1) state.SkipWithError("open");
        benchmark::DoNotOptimize(opened.data());
        ++counter;
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvpSealOpen);

struct HandshakeInputs {
    vantorel::X25519PrivateKey macStatic = vantorel::X25519PrivateKey::generate();
    vantorel::X25519PrivateKey phoneStatic = vantorel::X25519PrivateKey::generate();
    vantorel::X25519PrivateKey phoneEphemeral = vantorel::X25519PrivateKey::generate();
    std::string hello = R"({"type":"hello","mode":"pair","name":"Phone","commit":"c29tZSBjb21taXQ="})";
    std::string helloAck = R"({"type":"hello_ack","s":"c3RhdGlj","e":"ZXBoZW1lcmFs","id":"0123"})";
};

// What the desktop does per connection: one fresh ephemeral key, then the three agreements,
// the transcript hash and both HKDF expansions.
void BM_ResponderHandshake(benchmark::State& state) {
    const HandshakeInputs in;
    for (auto _ : state) {
        const auto ephemeral = vantorel::X25519PrivateKey::generate();
        auto keys = vantorel::Handshake::derive(
            false, in.macStatic, ephemeral, in.phoneStatic.publicKey(),
            in.phoneEphemeral.publicKey(), vantorel::asBytes(in.hello),
            vantorel::asBytes(in.helloAck));
        benchmark::DoNotOptimize(keys.sas.data());
    }
}
BENCHMARK(BM_ResponderHandshake);

// Agreements between keys made beforehand, each on a context already keyed and given its peer.
class PreparedAgreements {
public:
    explicit PreparedAgreements(std::size_t count) {
        for (std::size_t i = 0; i < 2 * count; ++i) {
            keys_.push_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
        }
        for (std::size_t i = 0; i < count; ++i) {
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, keys_[2 * i], nullptr);
            EVP_PKEY_derive_init(ctx);
            EVP_PKEY_derive_set_peer(ctx, keys_[2 * i + 1]);
            contexts_.push_back(ctx);
        }
    }
    PreparedAgreements(const PreparedAgreements&) = delete;
    PreparedAgreements& operator=(const PreparedAgreements&) = delete;
    ~PreparedAgreements() {
        for (EVP_PKEY_CTX* ctx : contexts_) EVP_PKEY_CTX_free(ctx);
        for (EVP_PKEY* k : keys_) EVP_PKEY_free(k);
    }

    bool runAll() {
        for (EVP_PKEY_CTX* ctx : contexts_) {
            std::size_t length = sizeof secret_;
            if (EVP_PKEY_derive(ctx, secret_, &length) != 1) return false;
            benchmark::DoNotOptimize(secret_);
        }
        return true;
    }

private:
    std::vector<EVP_PKEY*> keys_;
    std::vector<EVP_PKEY_CTX*> contexts_;
    unsigned char secret_[32] = {};
};

// The four X25519 operations of the responder straight through EVP: generating a key (which
// computes X25519(k, 9) for its public half) and three agreements.
void BM_RawKeygenAnd3X25519(benchmark::State& state) {
    PreparedAgreements agreements(3);
    for (auto _ : state) {
        EVP_PKEY* ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
        if (ephemeral == nullptr || !agreements.runAll()) state.SkipWithError("X25519");
        EVP_PKEY_free(ephemeral);
    }
}
BENCHMARK(BM_RawKeygenAnd3X25519);

// For comparison only: four agreements, no key generation. OpenSSL 3.0 computes a public key
// on a slower path than an agreement, so this floor is lower than the work above.
void BM_Raw4X25519Agreements(benchmark::State& state) {
    PreparedAgreements agreements(4);
    for (auto _ : state) {
        if (!agreements.runAll()) state.SkipWithError("X25519");
    }
}
BENCHMARK(BM_Raw4X25519Agreements);

// Whether a run ended in SkipWithError: Google Benchmark 1.8 replaced `error_occurred` (Debian 12
// has 1.7) by `skipped` (Debian 13 has 1.9).
template <class R>
bool failed(const R& run) {
    if constexpr (requires { run.error_occurred; }) {
        return run.error_occurred;
    } else {
        return static_cast<unsigned>(run.skipped) != 0;
    }
}

// Keeps the fastest repetition of each benchmark so that the ratios can be printed afterwards;
// the fastest is the one least disturbed by whatever else the machine was doing.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || failed(run)) continue;
            const auto [it, added] =
                nanoseconds_.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
            if (!added) it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // A target of 0 prints the ratio for information only.
    void printRatio(const char* what, const char* measured, const char* limit, double target) {
        const auto m = nanoseconds_.find(measured);
        const auto l = nanoseconds_.find(limit);
        if (m == nanoseconds_.end() || l == nanoseconds_.end() || l->second <= 0) return;
        const double ratio = m->second / l->second;
        std::printf("%-28s %s / %s = %.2f", what, measured, limit, ratio);
        if (target > 0) std::printf(" (target <= %.1f) %s", target, ratio <= target ? "ok" : "OVER");
        std::printf("\n");
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repeated and interleaved by default so that a burst of other load hits both sides of a
    // ratio alike; flags given on the command line come later and win.
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], repetitions.data(), interleave.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("frame seal+open", "BM_FrameCipherSealOpen", "BM_RawEvpSealOpen", 1.3);
    reporter.printRatio("responder handshake", "BM_ResponderHandshake", "BM_RawKeygenAnd3X25519",
                        1.5);
    reporter.printRatio("  against 4 bare agreements", "BM_ResponderHandshake",
                        "BM_Raw4X25519Agreements", 0);
    benchmark::Shutdown();
    return 0;
}
