#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// The commands a user or a script sends to the running Vantorel from the command line, over the
// single-instance hand-over channel: the option, the word on the channel, and both ends.
//   --pair    "pair"    show the pairing window (on the terminal front end, the pairing QR code)
//   --status  "status"  print InstanceStatus's lines, then "socket: <path>" (the socket that
//                       answered); exits 0 only while serving
//   --pause   "pause"   stop posting input from every phone (they stay connected)
//   --resume  "resume"  post their input again
//   --quit    "quit"    end the running Vantorel
struct InstanceCommand {
    enum class Kind { pair, status, pause, resume, quit };

    // The command of a command-line option, or none.
    static std::optional<Kind> fromOption(std::string_view option);
    // Its word on the channel.
    static const char* word(Kind kind);

    // What the running instance needs to carry the commands out.
    struct Hooks {
        // Shows the pairing window (or code); returns what the command tells its user.
        std::function<std::string()> showPairing;
        // Ends the application once the answer is on its way.
        std::function<void()> quit;
    };
    // The running instance's side: the answer to `request`, or none when it is no command of
    // these. Main thread.
    static std::optional<SingleInstance::Reply> answer(const SingleInstance::Request& request,
                                                       AppModel& model, const Hooks& hooks);

    // The command line's side: sends `kind` to the running Vantorel wherever it listens (each of
    // `paths.allSockets()`), prints the answer on `out` (a refusal, silence or the absence of any
    // instance on `err`) and returns the exit status. Takes no lock and listens nowhere, so that a
    // Vantorel starting at the same moment is not kept from serving.
    static int send(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err);
    // As send(), but where no Vantorel runs it prints nothing and returns none.
    static std::optional<int> sendIfRunning(Kind kind, const SingleInstance::Paths& paths, std::FILE* out,
                                            std::FILE* err);
    // Sends `kind` to the Vantorel known to hold the lock, waiting for it to listen while it is
    // starting; the exit status.
    static int sendToHolder(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err);
    // Where no Vantorel runs: says so on `err` and returns the exit status, 1.
    static int notRunning(std::FILE* err);

  private:
    // Prints the reply that `reached` holds; the exit status.
    static int show(Kind kind, const SingleInstance::Paths& paths, const SingleInstance::Reached& reached,
                    std::FILE* out, std::FILE* err);
};

}  // namespace vantorel
