#include "vantorel/unavailable_trust_store.hpp"

namespace vantorel {

void UnavailableTrustStore::add(const TrustedDevice&) {
    throw Unavailable();
}
void UnavailableTrustStore::remove(const std::string&) {
    throw Unavailable();
}
void UnavailableTrustStore::touch(const std::string&, double) {
    throw Unavailable();
}

}  // namespace vantorel
