// lfc ipc listen NAME: receives process communication under the name and prints every message.
// lfc ipc send NAME int N | string TEXT | command NUMBER [VALUE...]: sends one message to it.
#include "Commands.h"

#include "lfc/ipc/LMessages.h"
#include "lfc/ipc/LProcCommun.h"
#include "lfc/variant/LVariant.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace lfc::tool {
namespace {

// Exit status of a send that finds no active receiver under the name, as the help text promises
// ("exit 1: none").
constexpr int kExitNoReceiver = 1;
// How often the listener looks whether it was asked to stop.
constexpr int kStopCheckMs = 200;

// Written only by OnStopSignal and polled by the Listen loop; volatile sig_atomic_t is the type a
// signal handler may write and the interrupted code still see.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

// One line of text: line ends and backslashes escaped, so every message stays on its line.
std::string OneLine(const WideString& text) {
    // Escaping the backslash too keeps the output unambiguous: a text holding a backslash followed
    // by n prints as three characters, "\\n", while a real line end prints as two, "\n".
    std::string out;
    for (char c : text.ToUtf8()) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Flushes after every line, so a program reading the pipe sees each message as it arrives and not
// when the buffer fills.
void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Turns each kind of notification into one line that starts with the kind and the sender's id,
// then carries the payload; stream contents are not printed, only their byte count.
class Printer final : public LProcCommunNotifyEvent {
public:
    void OnProcInteger(int id, int value) override {
        Print("integer " + std::to_string(id) + " " + std::to_string(value));
    }
    void OnProcString(int id, WideString text) override {
        Print("string " + std::to_string(id) + " " + OneLine(text));
    }
    void OnProcStream(int id, LMemoryStream& stream) override {
        Print("stream " + std::to_string(id) + " " + std::to_string(stream.Size()) + " bytes");
    }
    void OnProcLogger(int id, LLogEvent& record) override {
        Print("log " + std::to_string(id) + " " + std::to_string(record.level) + " " +
              OneLine(record.source) + ": " + OneLine(record.message));
    }
    // The parameters are rendered by VrArrayToString and then escaped, so a command with
    // multi-line string values still takes one line.
    void OnProcCommand(int id, int command, LVector<LVariant>& params) override {
        WideString values;
        LVariant::VrArrayToString(params, values);
        Print("command " + std::to_string(id) + " " + std::to_string(command) + " " + OneLine(values));
    }
};

// The handlers are installed before the receiver exists, so an early Ctrl+C is not lost. The loop
// waits at most kStopCheckMs for a message and dispatches what came in. After a signal it ends
// once that wait is over.
int Listen(const std::string& name) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Printer printer;
    // The receiver holds a pointer to printer, which is declared first and so is destroyed after
    // it.
    LProcCommunIncept receiver(Utf8ToWide(name), &printer);
    Print("listening on " + name + " (window " + std::to_string(receiver.Handle()) + ")");
    while (g_stop == 0) {
        WaitMessage(kStopCheckMs);
        ProcessMessages();
    }
    return 0;
}

// Each kind checks its arguments (and for command parses its values) before asking whether a
// receiver is active. Usage errors are therefore reported even when nobody listens; only a
// well-formed message ends with kExitNoReceiver.
int Send(const std::string& name, const Args& args) {
    LProcCommunSend sender(Utf8ToWide(name));
    const std::string& kind = args.at(0);
    if (kind == "int") {
        if (args.size() != 2) {
            throw UsageError("ipc send NAME int N");
        }
        const int value = ParseIntArg(args[1], "integer");
        if (!sender.Active()) {
            std::fprintf(stderr, "lfc ipc: no receiver for %s\n", name.c_str());
            return kExitNoReceiver;
        }
        sender.SendInteger(value);
    } else if (kind == "string") {
        if (args.size() != 2) {
            throw UsageError("ipc send NAME string TEXT");
        }
        if (!sender.Active()) {
            std::fprintf(stderr, "lfc ipc: no receiver for %s\n", name.c_str());
            return kExitNoReceiver;
        }
        sender.SendString(Utf8ToWide(args[1]));
    } else if (kind == "command") {
        if (args.size() < 2) {
            throw UsageError("ipc send NAME command NUMBER [VALUE...]");
        }
        const int number = ParseIntArg(args[1], "command number");
        // Values after the number, each in the form the help text lists (text, int:N, int64:N,
        // float:X, str:TEXT).
        LVector<LVariant> params = ParseValues(args.begin() + 2, args.end());
        if (!sender.Active()) {
            std::fprintf(stderr, "lfc ipc: no receiver for %s\n", name.c_str());
            return kExitNoReceiver;
        }
        sender.SendCommand(number, params);
    } else {
        throw UsageError("unknown message kind '" + kind + "'");
    }
    return 0;
}

// "ipc send foo int 5" reaches Send as name "foo" and args {"int", "5"}; the size check here
// guarantees Send's args.at(0) exists.
int Ipc(const Args& args) {
    if (args.size() == 2 && args[0] == "listen") {
        return Listen(args[1]);
    }
    if (args.size() >= 3 && args[0] == "send") {
        return Send(args[1], Args(args.begin() + 2, args.end()));
    }
    throw UsageError("ipc listen NAME | ipc send NAME int|string|command ...");
}

} // namespace

std::vector<Command> IpcCommands() {
    return {{"ipc",
             "ipc listen NAME                                prints every message received, one line each\n"
             "ipc send NAME int N | string TEXT              sends to a receiver of NAME (exit 1: none)\n"
             "ipc send NAME command NUMBER [VALUE...]        VALUE: text, int:N, int64:N, float:X, str:TEXT",
             Ipc}};
}

} // namespace lfc::tool
