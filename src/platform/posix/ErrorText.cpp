#include "platform/ErrorText.h"

#include <cstdio>
#include <cstring>

namespace lfc::detail {
namespace {

// strerror_r comes in two forms; each overload picks the text from the one the C library provides.
[[maybe_unused]] const char* PickText(int rc, const char* buf) {
    return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* PickText(const char* text, const char*) {
    return text;
}

} // namespace

std::string ErrorText(int code) {
    char buf[256] = {};
    const char* text = PickText(strerror_r(code, buf, sizeof buf), buf);
    if (text == nullptr || *text == '\0') {
        std::snprintf(buf, sizeof buf, "Unknown error %d", code);
        return buf;
    }
    return text;
}

} // namespace lfc::detail
