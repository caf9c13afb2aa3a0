#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {

// One GET request.
struct HttpRequest {
    std::string url;
    // The request fails when no data has moved for this long.
    std::chrono::milliseconds timeout{15000};
    // Extra header fields, sent as given.
    std::vector<std::pair<std::string, std::string>> headers;
    // Skip any locally cached answer and ask the server (and intermediate caches) afresh.
    bool ignoreCachedData = false;
};

// What came back. A transport failure (no connection, TLS refused, timeout) has no status.
struct HttpResponse {
    std::optional<int> status;        // the HTTP status code, when an HTTP response arrived
    std::optional<std::string> body;  // the body bytes, when any were read
};

// An HTTPS client. The completion runs once, later, never inside get(), even when the request
// failed; on which thread is the implementation's to say. Completions still pending when the
// client is destroyed never run.
class HttpFetch {
  public:
    using Completion = std::function<void(HttpResponse response)>;

    virtual ~HttpFetch() = default;
    virtual void get(const HttpRequest& request, Completion completion) = 0;
};

}  // namespace vantorel
