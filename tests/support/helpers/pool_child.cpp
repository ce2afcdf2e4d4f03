// Child program of the process pool tests: pool_child NAME PORT joins the pool NAME and serves every
// connection it is given by echoing what it receives, until it is ended by a signal.
#include "lfc/pool/LNetTCPServerProc.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

class Echo : public LNetServerNotifyEvent {
public:
    void OnExecute(LSocketHandle* connection) override {
        char buffer[4096];
        unsigned length = sizeof buffer;
        try {
            if (connection->Recv(buffer, length) == 0) {
                connection->Close();
                return;
            }
            connection->WriteBuffer(buffer, length);
        } catch (const std::exception&) {
            connection->Close();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pool_child NAME PORT\n");
        return 2;
    }
    Echo echo;
    LSocket endpoint;
    endpoint.address = "127.0.0.1";
    endpoint.port = std::atoi(argv[2]);
    try {
        LNetTCPChildProc child(argv[1], endpoint, &echo, 0);
        for (;;) {
            pause();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pool_child: %s\n", e.what());
        return 1;
    }
}
