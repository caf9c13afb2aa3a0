#include "platform/user_text.hpp"

#include <atomic>

namespace vantorel {

namespace {
std::atomic<UserText::Translator> installed{nullptr};
}  // namespace

void UserText::install(Translator translator) {
    installed.store(translator);
}

std::string UserText::translate(const char* context, const char* source) {
    if (const auto translator = installed.load()) return translator(context, source);
    return source;
}

std::string UserText::fillIn(std::string_view text, std::string_view value) {
    std::string out(text);
    if (const auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace vantorel
