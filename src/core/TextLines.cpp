/*
 * Turns wide text into a list of lines, and a list of items into one comma-separated text.
 */
#include "core/TextLines.h"

namespace lfc::detail {

std::vector<WideString> SplitLines(const WideString& text) {
    std::vector<WideString> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find(L'\n', start);
        if (nl == WideString::npos) {
            break;
        }
        std::size_t end = nl;
        // A CR directly before the LF is dropped and empty lines are skipped, so "a\r\n\r\nb"
        // gives "a" and "b".
        if (end > start && text[end - 1] == L'\r') {
            --end;
        }
        if (end > start) {
            lines.emplace_back(text.substr(start, end - start));
        }
        start = nl + 1;
    }
    if (start < text.size()) {
        std::size_t end = text.size();
        // Only the unterminated last piece loses trailing spaces and NULs; terminated lines keep
        // theirs.
        while (end > start && (text[end - 1] == L' ' || text[end - 1] == L'\0')) {
            --end;
        }
        if (end > start) {
            lines.emplace_back(text.substr(start, end - start));
        }
    }
    return lines;
}

WideString CommaText(const std::vector<WideString>& items) {
    WideString out;
    bool first = true;
    for (const WideString& item : items) {
        if (!first) {
            out.push_back(L',');
        }
        first = false;
        // Only items containing a space are quoted, with each inner quote doubled: the items a b
        // and c give "a b",c.
        if (item.find(L' ') == WideString::npos) {
            out.append(item);
            continue;
        }
        out.push_back(L'"');
        for (wchar_t c : item) {
            if (c == L'"') {
                out.push_back(L'"');
            }
            out.push_back(c);
        }
        out.push_back(L'"');
    }
    return out;
}

} // namespace lfc::detail
