// Child program of the process communication tests, one end of a name:
//   ipc_peer listen NAME       receives and prints one line per message (below); the integer -1 makes
//                              the receiver block until a line arrives on standard input, -2 ends it
//   ipc_peer send NAME OP...   sends, printing "sent OP" after each operation and "done" at the end
// Lines: "ready HANDLE", "int VALUE", "string UNITS FNV TEXT", "stream SIZE FNV",
// "log LEVEL THREAD STATUS SOURCE-LENGTH SOURCE|MESSAGE", "command ID NUMBER COUNT [UNITS:FNV]...".
// FNV is the 32-bit FNV-1a hash, in hex, of the UTF-8 text or of the bytes.
// Operations: int:V, str:TEXT, stream:SIZE, cmd:NUMBER:UNITS, cmdbytes:NUMBER:PAYLOAD-BYTES,
// pcmd:THREADS:UNITS (THREADS threads at once, thread t sends command t with UNITS units of letter t),
// mstr:THREADS:COUNT:TAG (each thread sends COUNT strings "TAG-t-i-" followed by 300 letters),
// log:SOURCE-UNITS:MESSAGE, active.
#include "lfc/ipc/LMessages.h"
#include "lfc/ipc/LProcCommun.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out;

// Flushes after every line so that a parent reading through a pipe sees each line as soon as it is
// printed; the lock keeps lines from different threads from interleaving.
void Line(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// 32-bit FNV-1a: start from the offset basis, then XOR in each byte and multiply by the prime,
// with wraparound. The result is printed as 8 zero-padded lowercase hex digits, which fits the
// 16-byte buffer.
std::string Fnv(const char* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// Hashes the UTF-8 form, so the printed hash is the one computed from UTF-8 text, while the
// printed length counts wide units.
std::string Fnv(const WideString& text) {
    const std::string utf8 = text.ToUtf8();
    return Fnv(utf8.data(), utf8.size());
}

// Returns at most `parts` pieces, and the last piece keeps any further separators. For example,
// Split("log:3:a:b:c", ':', 4) gives "log", "3", "a" and "b:c". Text without a separator comes
// back as a single piece.
std::vector<std::string> Split(const std::string& text, char separator, int parts) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (static_cast<int>(out.size()) + 1 < parts) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            break;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

class Printer : public LProcCommunNotifyEvent {
public:
    // A value of -1 holds this callback on standard input, so the receiver blocks until the test
    // writes a line. A value of -2 asks the message loop to quit, which ends the listener.
    void OnProcInteger(int, int value) override {
        if (value == -1) {
            Line("blocked");
            std::string line;
            std::getline(std::cin, line);
            Line("unblocked");
        } else if (value == -2) {
            PostQuitMessage(0);
        } else {
            Line("int " + std::to_string(value));
        }
    }
    void OnProcString(int, WideString text) override {
        // The text comes last so that it may contain spaces.
        Line("string " + std::to_string(text.length()) + " " + Fnv(text) + " " + text.ToUtf8());
    }
    void OnProcStream(int, LMemoryStream& stream) override {
        Line("stream " + std::to_string(stream.Size()) + " " +
             Fnv(stream.Memory(), static_cast<std::size_t>(stream.Size())));
    }
    void OnProcLogger(int, LLogEvent& record) override {
        std::ostringstream out;
        // The source length comes before the source, so a reader can find where the source ends
        // even if it contains '|'.
        out << "log " << record.level << " " << record.threadId << " " << record.time.Status() << " "
            << record.source.length() << " " << record.source.ToUtf8() << "|" << record.message.ToUtf8();
        Line(out.str());
    }
    // Each parameter is reported as its wide length and hash after conversion to WideString, not
    // as its text.
    void OnProcCommand(int id, int command, LVector<LVariant>& params) override {
        std::ostringstream out;
        out << "command " << id << " " << command << " " << params.size();
        for (const LVariant& value : params) {
            const WideString text = value;
            out << " " << text.length() << ":" << Fnv(text);
        }
        Line(out.str());
    }
};

WideString Letters(std::size_t units, wchar_t letter) {
    return WideString(std::wstring(units, letter));
}

// A command whose payload (number and list) takes exactly `bytes` bytes.
void SendCommandOfSize(LProcCommunSend& sender, int number, std::size_t bytes) {
    // Counts 4 bytes for the command number plus the serialized size of the list.
    auto payloadSize = [](const LVector<LVariant>& list) {
        LMemoryStream stream;
        LVariant::VrArrayToStream(list, stream);
        return 4 + static_cast<std::size_t>(stream.Size());
    };
    LVector<LVariant> params{LVariant(WideString())};
    // The string adds two bytes per unit, so a leftover with odd parity needs one extra one-byte
    // parameter. `bytes` must be at least the payload size with an empty string.
    if ((bytes - payloadSize(params)) % 2 != 0) {
        params.emplace_back(static_cast<unsigned char>(7));
    }
    // Fills what remains with 'x' at two bytes per unit, so the payload reaches exactly `bytes`.
    params[0] = LVariant(Letters((bytes - payloadSize(params)) / 2, L'x'));
    sender.SendCommand(number, params);
}

// One sender handles all operations in order, and "sent OP" follows each one. An unknown operation
// stops the run with exit status 2 before anything further is sent.
int Send(const std::string& name, const std::vector<std::string>& ops) {
    LProcCommunSend sender{WideString(AnsiString(name))};
    for (const std::string& op : ops) {
        // Splits into at most four pieces, so the TAG of mstr keeps any colons it contains.
        const std::vector<std::string> p = Split(op, ':', 4);
        const std::string& kind = p[0];
        if (kind == "int") {
            sender.SendInteger(std::atoi(p.at(1).c_str()));
        } else if (kind == "str") {
            // Skips "str:" itself, so the TEXT keeps its colons.
            sender.SendString(WideString(AnsiString(op.substr(4))));
        } else if (kind == "stream") {
            LMemoryStream stream;
            const std::size_t size = std::strtoull(p.at(1).c_str(), nullptr, 10);
            stream.SetSize(size);
            for (std::size_t i = 0; i < size; ++i) {
                // Byte i is i*7+3 truncated to a char. For example, byte 1 is 10, and byte 40 is
                // 283, which stores as 27.
                stream.Memory()[i] = static_cast<char>(i * 7 + 3);
            }
            sender.SendStream(stream);
        } else if (kind == "cmd") {
            LVector<LVariant> params{LVariant(Letters(std::strtoull(p.at(2).c_str(), nullptr, 10), L'c'))};
            sender.SendCommand(std::atoi(p.at(1).c_str()), params);
        } else if (kind == "cmdbytes") {
            SendCommandOfSize(sender, std::atoi(p.at(1).c_str()),
                              std::strtoull(p.at(2).c_str(), nullptr, 10));
        } else if (kind == "pcmd" || kind == "mstr") {
            const int threads = std::atoi(p.at(1).c_str());
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t) {
                // Each thread opens its own sender to the same name, so the sends run
                // concurrently. The lambda captures p, kind and name by reference, which holds
                // because every thread is joined before the loop's "sent" line.
                running.emplace_back([&, t] {
                    LProcCommunSend own{WideString(AnsiString(name))};
                    if (kind == "pcmd") {
                        LVector<LVariant> params{
                            LVariant(Letters(std::strtoull(p.at(2).c_str(), nullptr, 10), L'a' + t))};
                        own.SendCommand(t, params);
                        return;
                    }
                    const int count = std::atoi(p.at(2).c_str());
                    for (int i = 0; i < count; ++i) {
                        const std::string head =
                            p.at(3) + "-" + std::to_string(t) + "-" + std::to_string(i) + "-";
                        // The letter is (i+t)%26 from 'a'. For example, thread 1 and string 2 give
                        // "TAG-1-2-" followed by 300 'd'.
                        own.SendString(WideString(AnsiString(head)) + Letters(300, L'a' + (i + t) % 26));
                    }
                });
            }
            for (std::thread& thread : running) {
                thread.join();
            }
        } else if (kind == "log") {
            LLogEvent record;
            // Level, thread id and time are fixed, so the listener's log line can be checked
            // against known values.
            record.level = kLogWarning;
            record.threadId = 4242;
            record.time = LDateTime(2026, 12, 13, 7, 8, 9);
            std::wstring source;
            for (std::size_t i = 0; i < std::strtoull(p.at(1).c_str(), nullptr, 10); ++i) {
                // The source is digits cycling 0 to 9; for example, 12 units give "012345678901".
                source += static_cast<wchar_t>(L'0' + i % 10);
            }
            record.source = WideString(source);
            // The message is empty when no MESSAGE was given.
            record.message = WideString(AnsiString(p.size() > 2 ? p[2] : ""));
            sender.SendLogger(&record);
        } else if (kind == "active") {
            Line(std::string("active ") + (sender.Active() ? "1" : "0"));
        } else {
            std::fprintf(stderr, "unknown operation %s\n", op.c_str());
            return 2;
        }
        Line("sent " + op);
    }
    Line("done");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s listen NAME | send NAME OP...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string name = argv[2];
    if (mode == "listen") {
        Printer printer;
        // "ready" is printed only after the receiver exists, so a test that waits for it can send
        // straight away.
        LProcCommunIncept receiver{WideString(AnsiString(name)), &printer};
        Line("ready " + std::to_string(receiver.Handle()));
        // Delivers messages to printer until an integer -2 makes it quit.
        return RunMessageLoop();
    }
    if (mode == "send") {
        // The operations are the arguments after NAME.
        return Send(name, std::vector<std::string>(argv + 3, argv + argc));
    }
    return 2;
}
