#include "vantorel/trusted_device.hpp"

namespace vantorel {

double timestampOf(std::chrono::system_clock::time_point time) noexcept {
    return std::chrono::duration<double>(time - timestampEpoch).count();
}

std::chrono::system_clock::time_point timePointOf(double timestamp) noexcept {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        timestampEpoch + std::chrono::duration<double>(timestamp));
}

}  // namespace vantorel
