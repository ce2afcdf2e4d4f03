/*
 * Makes a private directory with mkdtemp, builds paths inside it, and removes the whole tree in
 * the destructor. WriteFile and ReadFile do the whole-file input and output behind Put and Get.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace lfc::test {

namespace fs = std::filesystem;

namespace {

// Removes path and what it holds without following links; gives the owner full access to each
// directory first, so a test that made one read-only does not leave it behind.
void RemoveTree(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a directory is removed as a link and
    // its target is left alone.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        return;
    }
    if (fs::is_directory(status)) {
        // owner_all is added before listing, because a directory without read or execute
        // permission can be neither listed nor emptied. Errors are ignored, so removal goes as far
        // as it can.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        // All entries are collected before any is removed, so the iteration never runs over a
        // directory that is changing under it.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        for (const fs::path& entry : entries) {
            RemoveTree(entry);
        }
    }
    fs::remove(path, ec);
}

} // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the new directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                                 std::strerror(errno));
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    RemoveTree(m_path);
}

std::string TempDir::PathOf(const std::string& name) const {
    return name.empty() ? m_path : m_path + "/" + name;
}

WideString TempDir::WidePathOf(const std::string& name) const {
    const std::string path = PathOf(name);
    WideString text;
    text.Utf8ToUnicode(path.data(), static_cast<int>(path.size()));
    return text;
}

void TempDir::Put(const std::string& name, const std::string& bytes) const {
    WriteFile(PathOf(name), bytes);
}

std::string TempDir::Get(const std::string& name) const {
    return ReadFile(PathOf(name));
}

std::vector<std::string> TempDir::Listing(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(name))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close flushes the stream, so a failure to write the last buffered bytes also shows in the
    // stream state checked here.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, and reading from it gives "".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace lfc::test
