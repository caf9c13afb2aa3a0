#pragma once

// Where a desktop listens and which desktop to expect. The desktop's QR code holds a pairing URL,
// "vantorel://192.168.1.20:8765?id=0123456789abcdef"; a user may also type "host[:port]".

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Why a pairing URL or an address was refused. Carries no text.
class PairingUrlError : public std::exception {
  public:
    enum class Kind : unsigned char {
        malformed,  // not of the form, another scheme, a path or a fragment
        badHost,    // empty host, a character no host name has, an IPv6 address without brackets
        badPort,    // not 1 to 65535 in decimal digits
        missingId,  // a pairing URL without "id"
        badId,      // "id" is not 16 hexadecimal digits, or appears twice
    };
    static constexpr Kind malformed = Kind::malformed;
    static constexpr Kind badHost = Kind::badHost;
    static constexpr Kind badPort = Kind::badPort;
    static constexpr Kind missingId = Kind::missingId;
    static constexpr Kind badId = Kind::badId;

    explicit PairingUrlError(Kind kind) noexcept : kind_(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const char* what() const noexcept override { return "vantorel::PairingUrlError"; }

  private:
    Kind kind_;
};

struct PairingUrl {
    static constexpr std::uint16_t defaultPort = 8765;
    static constexpr std::string_view scheme = "vantorel";

    std::string host;  // a name or an address; an IPv6 address without its brackets
    std::uint16_t port = defaultPort;
    // The desktop's id (16 lowercase hexadecimal digits) when the text was a pairing URL: the
    // hello-ack must carry exactly this id.
    std::optional<std::string> macId;

    // "vantorel://HOST[:PORT][/]?id=MACID". The scheme's letter case does not matter, hexadecimal
    // digits of the id may be upper case (they are kept in lower case), other query keys are
    // ignored. Throws PairingUrlError.
    [[nodiscard]] static PairingUrl parse(std::string_view url);

    // A pairing URL, or "HOST[:PORT]" (IPv6 in brackets) with no id. Throws PairingUrlError.
    [[nodiscard]] static PairingUrl parseAddress(std::string_view text);

    // The pairing URL when there is an id, else "HOST:PORT".
    [[nodiscard]] std::string toString() const;

    bool operator==(const PairingUrl&) const = default;
};

}  // namespace vantorel
