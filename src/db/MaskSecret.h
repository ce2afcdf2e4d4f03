// Keeps a secret (a password) out of texts that reach callers and the log.
#pragma once
#include <string>

namespace lfc::detail {

// text with every occurrence of secret (when not empty) replaced by "***". Works on narrow and wide
// texts alike (AnsiString, WideString, std::string, std::wstring).
template <class Text>
Text MaskSecret(Text text, const Text& secret) {
    if (secret.empty()) {
        return text;
    }
    using Char = typename Text::value_type;
    static constexpr Char kStars[] = {Char('*'), Char('*'), Char('*'), Char(0)};
    for (std::size_t at = text.find(secret); at != Text::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), kStars);
    }
    return text;
}

} // namespace lfc::detail
