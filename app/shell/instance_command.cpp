#include "shell/instance_command.hpp"

#include <array>
#include <utility>

#include "platform/user_text.hpp"
#include "shell/instance_status.hpp"

namespace vantorel {

namespace {

struct Entry {
    InstanceCommand::Kind kind;
    std::string_view option;
    const char* word;
};

constexpr std::array kEntries{
    Entry{InstanceCommand::Kind::pair, "--pair", "pair"},
    Entry{InstanceCommand::Kind::status, "--status", "status"},
    Entry{InstanceCommand::Kind::pause, "--pause", "pause"},
    Entry{InstanceCommand::Kind::resume, "--resume", "resume"},
    Entry{InstanceCommand::Kind::quit, "--quit", "quit"},
};

// The context lupdate files the texts of InstanceCommand's members under.
std::string tr(const char* text) {
    return UserText::translate("vantorel::InstanceCommand", text);
}

SingleInstance::Reply saying(std::string line) {
    SingleInstance::Reply reply;
    reply.lines.push_back(std::move(line));
    return reply;
}

}  // namespace

std::optional<InstanceCommand::Kind> InstanceCommand::fromOption(std::string_view option) {
    for (const auto& entry : kEntries)
        if (entry.option == option) return entry.kind;
    return std::nullopt;
}

const char* InstanceCommand::word(Kind kind) {
    for (const auto& entry : kEntries)
        if (entry.kind == kind) return entry.word;
    return "";
}

std::optional<SingleInstance::Reply> InstanceCommand::answer(const SingleInstance::Request& request,
                                                             AppModel& model, const Hooks& hooks) {
    const auto& command = request.command;
    if (command == word(Kind::pair)) return saying(hooks.showPairing ? hooks.showPairing() : std::string());
    if (command == word(Kind::status)) {
        SingleInstance::Reply reply;
        reply.lines = InstanceStatus::lines(model);  // never translated: scripts read them
        return reply;
    }
    if (command == word(Kind::pause)) {
        model.setInputPaused(true);
        return saying(tr("Input paused: the phones stay connected, nothing they send is posted."));
    }
    if (command == word(Kind::resume)) {
        model.setInputPaused(false);
        return saying(tr("Input resumed."));
    }
    if (command == word(Kind::quit)) {
        if (hooks.quit) hooks.quit();
        return saying(tr("Vantorel is quitting."));
    }
    return std::nullopt;
}

int InstanceCommand::send(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err) {
    const auto reply = SingleInstance::request(paths.socket, word(kind));
    if (!reply) {
        std::fprintf(err, "vantorel: %s\n",
                     UserText::fillIn(tr("Vantorel runs but does not answer on %@; it may still be starting "
                                         "or be stuck."),
                                      paths.socket.string())
                         .c_str());
        return 1;
    }
    if (!reply->ok) {
        std::fprintf(err, "vantorel: %s\n",
                     UserText::fillIn(tr("the running Vantorel refused: %@"), reply->error).c_str());
        return 1;
    }
    for (const auto& line : reply->lines) std::fprintf(out, "%s\n", line.c_str());
    if (kind == Kind::status) return InstanceStatus::saysServing(reply->lines) ? 0 : 1;
    return 0;
}

int InstanceCommand::notRunning(std::FILE* err) {
    std::fprintf(err, "vantorel: %s\n", tr("Vantorel is not running.").c_str());
    return 1;
}

}  // namespace vantorel
