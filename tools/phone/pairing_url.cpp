#include "phone/pairing_url.hpp"

#include <algorithm>
#include <cctype>

namespace vantorel {

namespace {

constexpr std::size_t macIdDigits = 16;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::uint16_t parsePort(std::string_view text) {
    // Five digits at most keeps the arithmetic far from overflow.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isAsciiDigit)) {
        throw PairingUrlError(PairingUrlError::badPort);
    }
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) throw PairingUrlError(PairingUrlError::badPort);
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port".
void parseAuthority(std::string_view authority, PairingUrl& out) {
    std::string_view host;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) throw PairingUrlError(PairingUrlError::badHost);
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        const bool v6 = !host.empty() && host.find(':') != std::string_view::npos &&
                        std::all_of(host.begin(), host.end(),
                                    [](char c) { return isHexDigit(c) || c == ':' || c == '.'; });
        if (!v6) throw PairingUrlError(PairingUrlError::badHost);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), isNameCharacter)) {
            throw PairingUrlError(PairingUrlError::badHost);
        }
        // A second colon means an IPv6 address written without brackets.
        if (rest.size() > 1 && rest.substr(1).find(':') != std::string_view::npos) {
            throw PairingUrlError(PairingUrlError::badHost);
        }
    }
    out.host = std::string(host);
    if (rest.empty()) {
        out.port = PairingUrl::defaultPort;
    } else if (rest.front() == ':') {
        out.port = parsePort(rest.substr(1));
    } else {
        throw PairingUrlError(PairingUrlError::malformed);
    }
}

std::string parseId(std::string_view query) {
    std::optional<std::string> id;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != "id") continue;
        if (id || eq == std::string_view::npos) throw PairingUrlError(PairingUrlError::badId);
        const std::string_view value = pair.substr(eq + 1);
        if (value.size() != macIdDigits || !std::all_of(value.begin(), value.end(), isHexDigit)) {
            throw PairingUrlError(PairingUrlError::badId);
        }
        std::string lower(value);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        id = std::move(lower);
    }
    if (!id) throw PairingUrlError(PairingUrlError::missingId);
    return *id;
}

}  // namespace

PairingUrl PairingUrl::parse(std::string_view url) {
    constexpr std::string_view separator = "://";
    if (!startsWithIgnoringCase(url, scheme) || url.substr(scheme.size(), separator.size()) != separator) {
        throw PairingUrlError(PairingUrlError::malformed);
    }
    std::string_view rest = url.substr(scheme.size() + separator.size());
    if (rest.find('#') != std::string_view::npos) throw PairingUrlError(PairingUrlError::malformed);

    const auto end = rest.find_first_of("/?");
    PairingUrl out;
    parseAuthority(rest.substr(0, end), out);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) throw PairingUrlError(PairingUrlError::missingId);
    if (rest.front() != '?') throw PairingUrlError(PairingUrlError::malformed);
    out.macId = parseId(rest.substr(1));
    return out;
}

PairingUrl PairingUrl::parseAddress(std::string_view text) {
    if (startsWithIgnoringCase(text, scheme) && text.substr(scheme.size()).starts_with(":")) return parse(text);
    if (text.find("://") != std::string_view::npos) throw PairingUrlError(PairingUrlError::malformed);
    PairingUrl out;
    parseAuthority(text, out);
    return out;
}

std::string PairingUrl::toString() const {
    const bool v6 = host.find(':') != std::string::npos;
    std::string authority = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (!macId) return authority;
    return std::string(scheme) + "://" + authority + "?id=" + *macId;
}

}  // namespace vantorel
