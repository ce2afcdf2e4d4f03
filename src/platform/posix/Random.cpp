/*
 * Fills the caller's buffer with bytes from the kernel's getrandom call. It loops because one call
 * may return fewer bytes than asked, retries on EINTR and throws on any other error.
 */
#include "platform/Random.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/random.h>

#include "platform/ErrorText.h"

namespace lfc::detail {

void FillRandom(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("getrandom() failed with error " + ErrorText(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace lfc::detail
