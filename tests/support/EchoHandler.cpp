/*
 * Echo reads one buffer and sends it back; when Recv returns 0 or anything throws, it closes the
 * connection instead.
 */
#include "support/EchoHandler.h"

#include <exception>

namespace lfc::test {

void Echo(LSocketHandle* connection) {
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

} // namespace lfc::test
