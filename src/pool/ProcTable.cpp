/*
 * Supplies the table's shared-memory name, the pool's date-time clock and the command-line
 * splitter behind the children's arguments.
 */
#include "pool/ProcTable.h"

#include <chrono>

namespace lfc::detail {

WideString ProcTableName(const AnsiString& name) {
    // The name is uppercased, so pools named "pool" and "Pool" both map to "POOL SharedMemory" and
    // share one table.
    return WideString(AnsiString(name.UpperCase() + " SharedMemory"));
}

double ProcNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    // Returns days with a fraction; for example, twelve hours past the Unix epoch gives 25569.5.
    return 25569.0 + seconds / 86400.0; // days since 1899-12-30
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before quotes are handled, so a quoted empty string such as '' still yields an empty
        // word.
        inWord = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            const std::size_t stop = end == std::string::npos ? line.size() : end;
            word.append(line, i + 1, stop - i - 1);
            // i lands on the closing quote, which the loop's increment then skips; with no closing
            // quote the rest of the line becomes part of the word.
            i = stop;
        } else if (c == '"') {
            // Leaves i on the closing double quote, or at the end when it is missing.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string("\"\\$`\n").find(line[i + 1]) != std::string::npos) {
                    ++i;
                }
                word += line[i];
            }
        } else if (c == '\\') {
            if (i + 1 < line.size()) {
                ++i;
                // A backslash before a line feed joins lines and adds nothing; a backslash as the
                // last character is dropped. Example: a 'b c' "" gives a, b c and an empty word.
                if (line[i] != '\n') {
                    word += line[i];
                }
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

} // namespace lfc::detail
