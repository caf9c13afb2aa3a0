#include "vantorel/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantorel {
namespace {

// OpenSSL takes int lengths; larger inputs go through in whole groups of this many.
constexpr std::size_t kEncodeChunk = 3 * 1024 * 1024;  // bytes, a multiple of 3
constexpr std::size_t kDecodeChunk = 4 * 1024 * 1024;  // characters, a multiple of 4

bool isAlphabet(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::vector<unsigned char> block;
    for (std::size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
        const std::size_t n = std::min(kEncodeChunk, bytes.size() - at);
        block.resize((n + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(block.data(), bytes.data() + at, static_cast<int>(n));
        out.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(written));
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view data = text.substr(0, text.size() - padding);
    if (!std::all_of(data.begin(), data.end(), isAlphabet)) return std::nullopt;

    // The form is now strictly checked, so OpenSSL's leniency (white space, trailing padding
    // counted as data) cannot change the result; only the padding's zero bytes come off.
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::vector<unsigned char> block;
    for (std::size_t at = 0; at < text.size(); at += kDecodeChunk) {
        const std::size_t n = std::min(kDecodeChunk, text.size() - at);
        block.resize(n / 4 * 3);
        const int written = EVP_DecodeBlock(
            block.data(), reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
        if (written < 0 || static_cast<std::size_t>(written) != block.size()) return std::nullopt;
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(out.size() - padding);
    return out;
}

std::optional<Bytes> base64DecodeCanonical(std::string_view text) {
    auto bytes = base64Decode(text);
    if (!bytes || base64Encode(*bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace vantorel
