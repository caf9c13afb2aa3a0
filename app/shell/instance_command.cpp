#include "shell/instance_command.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <vector>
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

namespace {

std::string joined(const std::vector<std::filesystem::path>& sockets) {
    std::string text;
    for (const auto& socket : sockets) text += (text.empty() ? "" : ", ") + socket.string();
    return text;
}

}  // namespace

int InstanceCommand::show(Kind kind, const SingleInstance::Paths& paths, const SingleInstance::Reached& reached,
         std::FILE* out, std::FILE* err) {
    const auto& reply = reached.reply;
    if (!reply.ok) {
        std::fprintf(err, "vantorel: %s\n", UserText::fillIn(tr("the running Vantorel refused: %@"), reply.error).c_str());
        return 1;
    }
    for (const auto& line : reply.lines) std::fprintf(out, "%s\n", line.c_str());
    if (kind == Kind::status) {
        // Never translated, as the lines before it.
        std::fprintf(out, "socket: %s\n", reached.socket.c_str());
        return InstanceStatus::saysServing(reply.lines) ? 0 : 1;
    }
    // Started with other settings than this shell's: say which one was reached.
    if (reached.socket != paths.socket)
        std::fprintf(err, "vantorel: %s\n",
                     UserText::fillIn(tr("reached the running Vantorel on %@"), reached.socket.string()).c_str());
    return 0;
}

std::optional<int> InstanceCommand::sendIfRunning(Kind kind, const SingleInstance::Paths& paths, std::FILE* out,
                                                  std::FILE* err) {
    // One round first: an instance that serves answers at once.
    if (const auto reached = SingleInstance::request(paths.allSockets(), word(kind), std::chrono::milliseconds(0)))
        return show(kind, paths, *reached, out, err);
    if (!SingleInstance::lockHeld(paths)) return std::nullopt;
    return sendToHolder(kind, paths, out, err);
}

int InstanceCommand::sendToHolder(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err) {
    const auto reached = SingleInstance::request(paths.allSockets(), word(kind), std::chrono::seconds(5));
    if (!reached) {
        std::fprintf(err, "vantorel: %s\n",
                     UserText::fillIn(tr("Vantorel runs but does not answer on %@; it may still be starting "
                                         "or be stuck."),
                                      joined(paths.allSockets()))
                         .c_str());
        return 1;
    }
    return show(kind, paths, *reached, out, err);
}

int InstanceCommand::send(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err) {
    if (const auto status = sendIfRunning(kind, paths, out, err)) return *status;
    return notRunning(err);
}

int InstanceCommand::notRunning(std::FILE* err) {
    std::fprintf(err, "vantorel: %s\n", tr("Vantorel is not running.").c_str());
    return 1;
}

}  // namespace vantorel
