#include "vantorel/update_check.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantorel::UpdateCheck {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters RFC 3986 allows in a URL, apart from '%' which starts an escape.
bool isURLCharacter(char c) {
    static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
    return isAlpha(c) || isDigit(c) || kOthers.find(c) != std::string_view::npos;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // may be empty
};

// Splits an absolute URL into the parts the manifest rule checks; nullopt when the text is not a
// well-formed URL (stray characters, a bad escape, no scheme, a non-numeric port).
std::optional<URLParts> parseURL(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
            i += 2;
        } else if (!isURLCharacter(text[i])) {
            return std::nullopt;
        }
    }

    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }

    URLParts parts{lowercased(scheme), {}};
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return parts;  // no authority, so no host

    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view afterHost;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        afterHost = authority.substr(close + 1);
    } else {
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        afterHost = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    if (!afterHost.empty()) {
        if (afterHost.front() != ':') return std::nullopt;
        afterHost.remove_prefix(1);
        if (!std::all_of(afterHost.begin(), afterHost.end(), isDigit)) return std::nullopt;
    }
    parts.host = std::string(host);
    return parts;
}

}  // namespace

std::optional<std::vector<std::int64_t>> versionComponents(std::string_view version) {
    std::vector<std::int64_t> components;
    while (true) {
        const std::size_t dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), isDigit)) return std::nullopt;

        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        components.push_back(value);

        if (dot == std::string_view::npos) return components;
        version.remove_prefix(dot + 1);
    }
}

bool isNewer(std::string_view remote, std::string_view current) {
    const auto r = versionComponents(remote);
    const auto c = versionComponents(current);
    if (!r || !c) return false;
    for (std::size_t i = 0; i < std::max(r->size(), c->size()); ++i) {
        const std::int64_t a = i < r->size() ? (*r)[i] : 0;
        const std::int64_t b = i < c->size() ? (*c)[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

Manifest parse(std::string_view body) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(body);  // not JSON: the parser's own error
    } catch (const nlohmann::json::out_of_range&) {
        throw ParseError();  // JSON, but a number no double holds (1e309)
    }
    if (!root.is_object()) throw ParseError();

    const auto mac = root.find("mac");
    if (mac == root.end() || !mac->is_object()) throw ParseError();

    const auto version = mac->find("version");
    if (version == mac->end() || !version->is_string()) throw ParseError();
    const auto& versionText = version->get_ref<const std::string&>();
    if (!versionComponents(versionText)) throw ParseError();

    const auto url = mac->find("url");
    if (url == mac->end() || !url->is_string()) throw ParseError();
    const auto& urlText = url->get_ref<const std::string&>();
    const std::optional<URLParts> parts = parseURL(urlText);
    if (!parts || parts->scheme != "https" || parts->host.empty()) throw ParseError();

    return Manifest{versionText, urlText};
}

Manifest parse(std::span<const std::uint8_t> body) {
    return parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace vantorel::UpdateCheck
