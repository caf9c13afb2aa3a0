#include "vantorel/send_backlog.hpp"

namespace vantorel {

bool SendBacklog::reserve(std::size_t n) {
    if (messages_ + 1 > maxMessages_) return false;
    // Compared against the room left, so a huge n cannot overflow the sum.
    const std::int64_t room = maxBytes_ - bytes_;
    if (room < 0 || n > static_cast<std::uint64_t>(room)) return false;
    messages_ += 1;
    bytes_ += static_cast<std::int64_t>(n);
    return true;
}

void SendBacklog::completed(std::size_t n) {
    if (messages_ > 0) messages_ -= 1;
    bytes_ = n >= static_cast<std::uint64_t>(bytes_) ? 0 : bytes_ - static_cast<std::int64_t>(n);
}

}  // namespace vantorel
