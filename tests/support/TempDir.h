// A private temporary directory for a test, and whole-file helpers for the files tests put in it.
#pragma once

#include "lfc/core/AnsiString.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lfc::test {

// A fresh directory of mode 0700 under $TMPDIR (else /tmp), named prefix-XXXXXX, removed with all it
// holds when the object goes, also when a test took permissions away from something inside (links
// are removed, never followed). Throws std::runtime_error when the directory cannot be made. Names
// passed to the members are relative to the directory and may contain "/".
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "lfc-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, without a trailing "/"; the native UTF-8 bytes and the same path as text.
    const std::string& Path() const { return m_path; }
    WideString WidePath() const { return WidePathOf(""); }
    // A name inside the directory ("" gives the directory itself).
    std::string PathOf(const std::string& name) const;
    WideString WidePathOf(const std::string& name) const;
    std::filesystem::path operator/(const std::string& name) const { return PathOf(name); }

    // Writes a file in the directory, replacing what it held; reads one back whole ("" when missing).
    void Put(const std::string& name, const std::string& bytes) const;
    std::string Get(const std::string& name) const;
    // The names in the directory (or a directory inside it), sorted.
    std::vector<std::string> Listing(const std::string& name = "") const;

private:
    std::string m_path;
};

// Whole-file helpers for any path. WriteFile creates or truncates the file and throws
// std::runtime_error when it cannot be written; ReadFile gives "" for a missing file.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

} // namespace lfc::test
