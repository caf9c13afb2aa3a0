#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorel {

// Accounting for the messages a connection has handed to its transport and that have not been
// processed yet, so that a slow or stalled peer pins a bounded amount of memory.
// Invariant: after every successful reserve, messages() <= maxMessages() and bytes() <= maxBytes();
// neither counter goes below zero.
class SendBacklog {
  public:
    SendBacklog(std::int64_t maxBytes, std::int64_t maxMessages)
        : maxBytes_(maxBytes), maxMessages_(maxMessages) {}

    // Counts one more message of `n` bytes in flight if both bounds allow it (the message bound is
    // tested first); otherwise changes nothing and returns false.
    bool reserve(std::size_t n);

    // One message of `n` bytes has been processed (sent or failed). Never drives a counter below 0.
    void completed(std::size_t n);

    std::int64_t maxBytes() const { return maxBytes_; }
    std::int64_t maxMessages() const { return maxMessages_; }
    std::int64_t bytes() const { return bytes_; }
    std::int64_t messages() const { return messages_; }

  private:
    std::int64_t maxBytes_;
    std::int64_t maxMessages_;
    std::int64_t bytes_ = 0;
    std::int64_t messages_ = 0;
};

}  // namespace vantorel
