// The system's text for an errno value. The one place where error numbers become text.
#pragma once

#include <string>

namespace lfc::detail {

// The message of the C library for the error code, in the locale's encoding (ASCII in the C locale);
// "Unknown error n" for codes it does not know. Thread-safe.
std::string ErrorText(int code);

} // namespace lfc::detail
