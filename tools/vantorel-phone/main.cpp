// vantorel-phone: a phone's side of Vantorel on the command line. It pairs with a desktop, resumes
// as a paired phone and sends control messages, printing every message the desktop sends.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/mac_message_line.hpp"
#include "phone/pairing_url.hpp"
#include "phone/phone_client.hpp"
#include "phone/phone_command.hpp"
#include "phone/phone_identity.hpp"
#include "vantorel/crypto_error.hpp"
#include "vantorel/device_name.hpp"
#include "vantorel/version.hpp"

namespace {

using namespace vantorel;
using namespace std::chrono_literals;

constexpr int exitOk = 0;
constexpr int exitFailed = 1;  // refused, closed, denied, unreachable
constexpr int exitUsage = 2;   // bad command line or command

// The desktop gives its user 60 seconds to decide, then sends the timeout itself.
constexpr auto pairResultWait = 70s;
constexpr auto replyWait = 5s;
// After the last command: how long the desktop may stay quiet before we leave.
constexpr auto quietWait = 300ms;
constexpr auto interactivePoll = 20ms;

constexpr std::string_view usageText =
    "Usage: vantorel-phone pair   [--identity FILE] [--name NAME] ADDRESS [COMMAND...]\n"
    "       vantorel-phone resume [--identity FILE] [--name NAME] ADDRESS [COMMAND...]\n"
    "       vantorel-phone --help | --version\n"
    "\n"
    "pair asks the desktop to trust this phone: compare the code it prints with the desktop's\n"
    "and approve there. resume connects as a phone paired before. Each COMMAND is one argument\n"
    "(quote it); without commands, resume reads one command a line from standard input.\n"
    "\n"
    "ADDRESS  the pairing URL of the desktop's QR code, vantorel://HOST:PORT?id=ID (the desktop\n"
    "         must have that id), or HOST[:PORT] (port 8765 by default; IPv6 in brackets; to\n"
    "         resume, the desktop must be one this phone paired with)\n"
    "--identity FILE  the phone's key (default $XDG_DATA_HOME/vantorel-phone/identity);\n"
    "                 pair creates it when missing and lists the desktop in FILE.desktops\n"
    "--name NAME      the name the desktop shows for this phone (default \"vantorel-phone\")\n"
    "\n"
    "Commands:\n";

struct Options {
    Hello::Mode mode = Hello::Mode::pair;
    std::optional<std::filesystem::path> identity;
    std::string name = "vantorel-phone";
    PairingUrl address;
    std::vector<PhoneCommand> commands;
};

struct UsageError {
    std::string message;
};

void fail(std::string_view message) { std::cerr << "vantorel-phone: " << message << '\n'; }

std::string commandErrorText(const PhoneCommandError& e, std::string_view line) {
    const std::string quotedLine = "\"" + std::string(line) + "\"";
    switch (e.kind()) {
        case PhoneCommandError::unknownCommand: return "unknown command " + quotedLine + " (see --help)";
        case PhoneCommandError::missingArgument: return "missing argument in " + quotedLine;
        case PhoneCommandError::badArgument: return "bad argument in " + quotedLine;
        case PhoneCommandError::extraArgument: return "too many arguments in " + quotedLine;
    }
    return "bad command " + quotedLine;
}

std::string addressErrorText(const PairingUrlError& e, std::string_view text) {
    const std::string quotedText = "\"" + std::string(text) + "\"";
    switch (e.kind()) {
        case PairingUrlError::malformed:
            return quotedText + " is neither a pairing URL (vantorel://HOST:PORT?id=ID) nor HOST[:PORT]";
        case PairingUrlError::badHost: return "bad host in " + quotedText;
        case PairingUrlError::badPort: return "bad port in " + quotedText + " (1 to 65535)";
        case PairingUrlError::missingId: return "the pairing URL " + quotedText + " has no id";
        case PairingUrlError::badId: return "the id in " + quotedText + " is not 16 hexadecimal digits";
    }
    return "bad address " + quotedText;
}

std::string identityErrorText(const PhoneIdentityError& e, const std::filesystem::path& path) {
    const std::string reason = e.systemError() != 0 ? std::string(": ") + std::strerror(e.systemError()) : "";
    switch (e.kind()) {
        case PhoneIdentityError::noDefaultLocation:
            return "neither XDG_DATA_HOME nor HOME is set: name the identity file with --identity";
        case PhoneIdentityError::missing:
            return "no phone identity at " + path.string() + ": pair first";
        case PhoneIdentityError::unreadable: return "cannot read " + path.string() + reason;
        case PhoneIdentityError::corrupt: return path.string() + " does not hold a phone identity";
        case PhoneIdentityError::unwritable: return "cannot create " + path.string() + reason;
    }
    return "identity file " + path.string();
}

std::string clientErrorText(const PhoneClientError& e, const PairingUrl& address) {
    const std::string where = address.toString();
    switch (e.kind()) {
        case PhoneClientError::connectFailed:
            return "cannot connect to " + where +
                   (e.systemError() != 0 ? std::string(": ") + std::strerror(e.systemError())
                                         : std::string(": not a Vantorel desktop"));
        case PhoneClientError::timedOut: return "no answer from " + where + " in time";
        case PhoneClientError::closed: return "the desktop closed the connection";
        case PhoneClientError::wrongMac:
            return address.macId ? "the desktop at " + where + " is not the one of the pairing code (its id differs)"
                                 : "the desktop at " + where + " is not one this phone paired with";
        case PhoneClientError::badMessage: return "the desktop sent a message that is not understood";
        case PhoneClientError::wrongStep: return "internal error: step out of order";
    }
    return "connection failed";
}

PhoneCommand parseCommand(std::string_view line) {
    try {
        return PhoneCommand::parse(line);
    } catch (const PhoneCommandError& e) {
        throw UsageError{commandErrorText(e, line)};
    }
}

Options parseOptions(int argc, char** argv) {
    if (argc < 2) throw UsageError{"missing pair or resume (see --help)"};
    Options options;
    const std::string_view verb = argv[1];
    if (verb == "pair") {
        options.mode = Hello::Mode::pair;
    } else if (verb == "resume") {
        options.mode = Hello::Mode::resume;
    } else {
        throw UsageError{"unknown command \"" + std::string(verb) + "\" (see --help)"};
    }

    std::optional<std::string> address;
    int i = 2;
    // The value of "--option VALUE" or "--option=VALUE".
    const auto value = [&](std::string_view arg, std::string_view option) -> std::optional<std::string> {
        if (arg == option) {
            if (i + 1 >= argc) throw UsageError{std::string(option) + " needs a value"};
            return std::string(argv[++i]);
        }
        if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
            return std::string(arg.substr(option.size() + 1));
        }
        return std::nullopt;
    };
    for (; i < argc && !address; ++i) {
        const std::string_view arg = argv[i];
        if (auto file = value(arg, "--identity")) {
            if (file->empty()) throw UsageError{"--identity needs a file name"};
            options.identity = std::filesystem::path(*file);
        } else if (auto name = value(arg, "--name")) {
            options.name = *name;
        } else if (arg == "--") {
            if (i + 1 < argc) address = argv[++i];
        } else if (arg.starts_with("-") && arg.size() > 1) {
            throw UsageError{"unknown option " + std::string(arg) + " (see --help)"};
        } else {
            address = std::string(arg);
        }
    }
    if (!address) throw UsageError{"missing the desktop's address (see --help)"};
    try {
        options.address = PairingUrl::parseAddress(*address);
    } catch (const PairingUrlError& e) {
        throw UsageError{addressErrorText(e, *address)};
    }
    // The desktop refuses such names; saying so here is clearer than its protocol error.
    if (!DeviceName::isValidLength(options.name) || DeviceName::sanitize(options.name).empty()) {
        throw UsageError{"the name must have 1 to 64 characters, not only spaces"};
    }
    for (; i < argc; ++i) {
        PhoneCommand command = parseCommand(argv[i]);
        if (command.kind != PhoneCommand::Kind::nothing) options.commands.push_back(std::move(command));
    }
    return options;
}

void print(const MacMessage& message) { std::cout << "< " << macMessageLine(message) << std::endl; }

// The desktop closed the connection after this message: an error or a refused pairing.
bool endsConnection(const MacMessage& message) {
    if (const auto* error = message.as<MacMessage::Error>()) return error->code != "mac_permission_missing";
    if (const auto* result = message.as<MacMessage::PairResult>()) return !result->approved;
    return false;
}

// Sends commands and prints what comes back, counting the pongs still due.
class Conversation {
  public:
    explicit Conversation(PhoneClient& client) : client_(client) {}

    void send(const ControlMessage& message) {
        client_.send(message);
        if (message.is<ControlMessage::Ping>()) ++pongsDue_;
    }

    // Prints what arrives within `timeout`; false when nothing did.
    [[nodiscard]] bool ended() const noexcept { return ended_; }

    bool show(std::chrono::milliseconds timeout) {
        std::optional<MacMessage> message = client_.tryReceive(timeout);
        if (!message) return false;
        print(*message);
        if (message->is<MacMessage::Pong>() && pongsDue_ > 0) --pongsDue_;
        if (endsConnection(*message)) ended_ = true;
        return true;
    }

    // Before leaving: the answers to what was sent, until every ping has its pong and the desktop
    // stays quiet for a moment.
    int finish() {
        const auto giveUp = std::chrono::steady_clock::now() + replyWait;
        while (!ended_) {
            const bool waiting = pongsDue_ > 0 && std::chrono::steady_clock::now() < giveUp;
            if (!show(waiting ? 100ms : quietWait) && !waiting) break;
        }
        if (ended_) return exitFailed;
        if (pongsDue_ > 0) {
            fail("no pong from the desktop");
            return exitFailed;
        }
        return exitOk;
    }

  private:
    PhoneClient& client_;
    std::size_t pongsDue_ = 0;
    bool ended_ = false;
};

int runCommands(PhoneClient& client, const std::vector<PhoneCommand>& commands) {
    Conversation conversation(client);
    for (const PhoneCommand& command : commands) {
        if (command.kind == PhoneCommand::Kind::quit) break;
        conversation.send(*command.message);
        while (conversation.show(0ms)) {
        }
    }
    return conversation.finish();
}

// One command a line from standard input, until "quit", the end of input or the desktop closing.
int runInteractive(PhoneClient& client) {
    Conversation conversation(client);
    std::string pending;
    char chunk[4096];
    for (;;) {
        while (conversation.show(interactivePoll)) {
        }
        if (conversation.ended()) return exitFailed;

        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        const bool endOfInput = n <= 0;
        if (!endOfInput) pending.append(chunk, static_cast<std::size_t>(n));
        if (endOfInput && !pending.empty()) pending.push_back('\n');

        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            try {
                const PhoneCommand command = PhoneCommand::parse(line);
                if (command.kind == PhoneCommand::Kind::quit) return conversation.finish();
                if (command.kind == PhoneCommand::Kind::send) conversation.send(*command.message);
            } catch (const PhoneCommandError& e) {
                fail(commandErrorText(e, line));
            }
        }
        if (endOfInput) return conversation.finish();
    }
}

int run(const Options& options) {
    const std::filesystem::path path = options.identity ? *options.identity : PhoneIdentity::defaultPath();
    std::optional<PhoneIdentity> identity;
    try {
        identity = options.mode == Hello::Mode::pair ? PhoneIdentity::loadOrCreate(path) : PhoneIdentity::load(path);
    } catch (const PhoneIdentityError& e) {
        fail(identityErrorText(e, path));
        return exitFailed;
    }
    if (identity->wasCreated()) std::cerr << "New phone identity in " << path.string() << '\n';

    const bool pairing = options.mode == Hello::Mode::pair;
    PhoneClient client;
    if (options.address.macId) {
        client.expectMacId(*options.address.macId);
    } else if (!pairing) {
        // Typed input must only reach a desktop that approved this phone, not whoever answers
        // at that address; a pairing is checked by the code instead.
        std::vector<std::string> known;
        try {
            known = identity->pairedDesktops();
        } catch (const PhoneIdentityError& e) {
            fail(identityErrorText(e, identity->desktopsPath()));
            return exitFailed;
        }
        if (known.empty()) {
            fail("no desktop has paired with " + path.string() + " yet: pair first, or give the pairing URL");
            return exitFailed;
        }
        client.expectMacIds(std::move(known));
    }
    client.connect(options.address.host, options.address.port);

    const PhoneClient::HandshakeResult result = pairing ? client.pair(identity->key(), options.name)
                                                        : client.resume(identity->key(), options.name);
    if (result == PhoneClient::HandshakeResult::refused) {
        print(client.receive(0ms));
        return exitFailed;
    }

    if (pairing) {
        const std::string& sas = client.sas();
        std::cout << "Code: " << sas.substr(0, 3) << ' ' << sas.substr(3) << std::endl;
        std::cerr << "Check that the desktop shows the same code and approve there.\n";
        const MacMessage answer = client.receive(pairResultWait);
        print(answer);
        const auto* pairResult = answer.as<MacMessage::PairResult>();
        if (pairResult == nullptr || !pairResult->approved) return exitFailed;
        try {
            identity->rememberDesktop(client.helloAck()->id);
        } catch (const PhoneIdentityError& e) {
            fail(identityErrorText(e, identity->desktopsPath()) + " (resume will need the pairing URL)");
        }
    }

    // connected, or busy when another phone has the desktop (takeover takes it), or an error
    const MacMessage first = client.receive(replyWait);
    print(first);
    if (endsConnection(first)) return exitFailed;

    if (!options.commands.empty()) return runCommands(client, options.commands);
    if (pairing) return exitOk;
    return runInteractive(client);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText << PhoneCommand::usage;
            return exitOk;
        }
        if (arg == "--version") {
            std::cout << "vantorel-phone " << kVersion << '\n';
            return exitOk;
        }
    }
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        fail(e.message);
        return exitUsage;
    }
    try {
        return run(options);
    } catch (const PhoneClientError& e) {
        fail(clientErrorText(e, options.address));
    } catch (const CryptoError&) {
        fail("the system's random source or cryptography failed");
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return exitFailed;
}
