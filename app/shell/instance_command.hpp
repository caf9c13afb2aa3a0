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
//   --status  "status"  print InstanceStatus's lines; exits 0 only while serving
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

    // The command line's side, once another Vantorel holds the data folder: sends `kind`, prints
    // the answer on `out` (a refusal or silence on `err`) and returns the exit status.
    static int send(Kind kind, const SingleInstance::Paths& paths, std::FILE* out, std::FILE* err);
    // Where no Vantorel runs: says so on `err` and returns the exit status, 1.
    static int notRunning(std::FILE* err);
};

}  // namespace vantorel
