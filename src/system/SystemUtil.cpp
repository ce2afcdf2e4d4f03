/*
 * File-system helpers over the platform layer: each function turns its wide path into the native
 * spelling with NativePath, calls a platform routine and reports failure by its return value, and
 * ForceDirectories, RemoveDir, DiskFree and the copy and delete helpers also log the system's
 * error text. Listing goes through ListBelow, which spells each entry as AdjustDir(dir) plus its
 * relative name. ListFiles then drops directories and applies the extension or mask filter, and
 * the search, read, delete, clear and copy functions are built on these lists.
 */
#include "lfc/system/SystemUtil.h"

#include "core/NativePath.h"
#include "lfc/core/LLogger.h"
#include "platform/DirTree.h"
#include "platform/PathOps.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using lfc::detail::FromNativePath;
using lfc::detail::NativePath;

bool FileExists(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    const std::string native = NativePath(path);
    const WideString name = ExtractFileName(path);
    // Only a wildcard in the last component selects pattern matching; a wildcard in a directory
    // part reaches GetPathKind as an ordinary character.
    if (name.find_first_of(L"*?") != WideString::npos) {
        return lfc::detail::PatternMatches(native);
    }
    return lfc::detail::GetPathKind(native) != lfc::detail::PathKind::kMissing;
}

bool DirectoryExists(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    return lfc::detail::GetPathKind(NativePath(path)) == lfc::detail::PathKind::kDirectory;
}

bool ForceDirectories(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    std::string failed;
    // On failure `failed` holds the component that could not be made, and the log names it
    // together with the system's text.
    const int err = lfc::detail::MakeDirectories(NativePath(path), &failed);
    if (err == 0) {
        return true;
    }
    WideString message;
    message.sprintf(L"CreateDirectory() failed with error %s,(%s)", FromNativePath(failed).c_str(),
                    SysErrorMessage(err).c_str());
    LogEvent(kLogError, L"ForceDirectories", message);
    return false;
}

namespace {

using lfc::detail::EntryKind;
using lfc::detail::TreeEntry;

// "<what> <system's text>", the form of the directory operations' failure records.
WideString FailureText(const WideString& what, int err) {
    return what + L" " + SysErrorMessage(err).Trim();
}

wchar_t FoldAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Wildcard match ignoring ASCII case: "*" any run, "?" one character.
bool MaskMatches(const std::wstring& mask, const std::wstring& name) {
    // star remembers the last '*' seen and resume the name position it currently covers up to; on
    // a mismatch the '*' takes one more character and matching restarts after it. Example: mask
    // "A*C", name "abxc": 'a' matches, '*' sets resume 1, 'b' fails against 'C' so n becomes 2,
    // 'x' fails so n becomes 3, then 'c' matches and m reaches the mask's end.
    std::size_t m = 0, n = 0, star = std::wstring::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == L'?' || FoldAscii(mask[m]) == FoldAscii(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == L'*') {
            star = m++;
            resume = n;
        } else if (star != std::wstring::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" accepts "abc".
    while (m < mask.size() && mask[m] == L'*') {
        ++m;
    }
    return m == mask.size();
}

// Whether a file name is kept by an extension or mask filter.
bool NameSelected(const WideString& filter, const WideString& name) {
    if (filter.empty()) {
        return true;
    }
    if (filter.find_first_of(L"*?") != WideString::npos) {
        // "*.*" keeps every name, also one without a dot, which MaskMatches alone would reject.
        return filter == L"*.*" || MaskMatches(filter, name);
    }
    // A plain filter is an extension: one leading dot is removed and the rest must equal what
    // ExtractFileExt gives for the name, compared with case counting, unlike masks.
    const WideString ext = filter[0] == L'.' ? WideString(filter.substr(1)) : filter;
    return ExtractFileExt(name) == ext;
}

// The tree below dir as the system gives it, with paths spelt AdjustDir(dir) + relative name.
std::vector<TreeEntry> ListBelow(const WideString& dir, bool recursive) {
    std::vector<TreeEntry> entries;
    const WideString base = AdjustDir(dir);
    // An empty AdjustDir result yields no entries, so callers see an empty listing rather than an
    // error.
    if (base.empty()) {
        return entries;
    }
    lfc::detail::ListTree(NativePath(base), recursive, entries);
    return entries;
}

void ListFiles(const WideString& dir, const WideString& filter, LStringList& out, bool recursive, int max) {
    int added = 0;
    for (const TreeEntry& entry : ListBelow(dir, recursive)) {
        if (entry.kind == EntryKind::kDirectory) {
            continue;
        }
        const WideString path = FromNativePath(entry.path);
        if (!NameSelected(filter, ExtractFileName(path))) {
            continue;
        }
        out.Add(path);
        // max 0 means no limit; with max 2 the second added file ends the listing, while skipped
        // directories and filtered-out names are not counted.
        if (max != 0 && ++added >= max) {
            return;
        }
    }
}

// Deletes the listed files in order; logs and stops at the first failure.
bool DeleteListed(const LStringList& files) {
    for (int i = 0; i < files.Count(); ++i) {
        const WideString file = files.Strings(static_cast<unsigned int>(i));
        const int err = lfc::detail::RemoveEntry(NativePath(file));
        // ENOENT counts as success, so a file already gone between listing and deletion does not
        // stop the run.
        if (err != 0 && err != ENOENT) {
            LogEvent(kLogError, L"ClearDirectory", FailureText(file, err));
            return false;
        }
    }
    return true;
}

} // namespace

bool RemoveDir(const WideString& path) {
    const int err = lfc::detail::RemoveDirectory(NativePath(path));
    if (err == 0) {
        return true;
    }
    WideString message;
    message.sprintf(L"RemoveDirectory() failed with error %s", SysErrorMessage(err).c_str());
    LogEvent(kLogError, L"RemoveDir", message);
    return false;
}

void DeleteFiles(const WideString& mask) {
    LStringList files;
    ReadDirFile(ExtractFileDir(mask), ExtractFileName(mask), files, false, 0);
    DeleteListed(files);
}

bool ClearDirectory(const WideString& dir) {
    // A missing directory counts as already clear. Files go first, recursively, so the
    // subdirectories are empty when ClearEmptyDir removes them; dir itself stays.
    if (!DirectoryExists(dir)) {
        return true;
    }
    LStringList files;
    SearchDirFile(dir, L"", files, true);
    if (!DeleteListed(files)) {
        return false;
    }
    return ClearEmptyDir(dir);
}

bool ClearEmptyDir(const WideString& dir) {
    LStringList dirs;
    SearchDirectory(dir, dirs);
    for (int i = 0; i < dirs.Count(); ++i) {
        // Stops at the first directory that cannot be removed and leaves the rest; nothing is
        // logged here.
        if (lfc::detail::RemoveDirectory(NativePath(dirs.Strings(static_cast<unsigned int>(i)))) != 0) {
            return false;
        }
    }
    return true;
}

bool CopyDirectory(const WideString& from, const WideString& to) {
    const WideString source = AdjustDir(from);
    const WideString target = AdjustDir(to);
    if (source.empty() || target.empty()) {
        return false;
    }
    if (!DirectoryExists(target) && !ForceDirectories(target)) {
        return false;
    }
    const std::string nativeSource = NativePath(source);
    const std::string nativeTarget = NativePath(target);
    std::vector<TreeEntry> entries;
    // Only one level is listed; each subdirectory is copied by the recursive call below, which
    // finds its target already made.
    if (const int err = lfc::detail::ListTree(nativeSource, false, entries); err != 0) {
        LogEvent(kLogError, L"CopyDirectory", FailureText(from, err));
        return false;
    }
    for (const TreeEntry& entry : entries) {
        // The relative name is the entry path after the source prefix, which relies on ListTree
        // spelling each entry as the given base plus its name.
        const std::string name = entry.path.substr(nativeSource.size());
        const std::string dest = nativeTarget + name;
        int err = 0;
        if (entry.kind == EntryKind::kDirectory) {
            err = lfc::detail::MakeOwnDirectory(dest);
            if (err == 0 && !CopyDirectory(FromNativePath(entry.path), FromNativePath(dest))) {
                return false;
            }
        } else {
            err = lfc::detail::CopyEntry(entry.path, dest);
        }
        if (err != 0) {
            LogEvent(kLogError, L"CopyDirectory", FailureText(FromNativePath(entry.path), err));
            return false;
        }
    }
    return true;
}

bool CopyPathToPath(const WideString& from, const WideString& to, const WideString& mask) {
    LStringList files;
    ReadDirFile(from, mask, files, false, 0);
    const WideString target = AdjustDir(to);
    bool all = true;
    for (int i = 0; i < files.Count(); ++i) {
        const WideString file = files.Strings(static_cast<unsigned int>(i));
        const WideString dest = target + ExtractFileName(file);
        // Each file lands directly in the target under its own name; a failed copy is logged and
        // the loop goes on, and the result is false if any copy failed.
        if (const int err = lfc::detail::CopyEntry(NativePath(file), NativePath(dest)); err != 0) {
            LogEvent(kLogError, L"CopyPathToPath", FailureText(file + L" To " + dest, err));
            all = false;
        }
    }
    return all;
}

bool DeleteDirectory(const WideString&, const LDateTime&, const LDateTime&) {
    return false;
}

long long DiskFree(const WideString& path) {
    std::uint64_t bytes = 0;
    const int err = lfc::detail::FreeSpace(NativePath(path), bytes);
    if (err == 0) {
        // Sizes above LLONG_MAX are reported as LLONG_MAX, so -1 stays reserved for failure.
        return bytes > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(bytes);
    }
    WideString message;
    message.sprintf(L"GetDiskFreeSpaceEx() failed with error %s(%s)", path.c_str(),
                    SysErrorMessage(err).c_str());
    LogEvent(kLogError, L"DiskFree", message);
    return -1;
}

unsigned int GetFileSize(const WideString& path) {
    std::uint64_t size = 0;
    if (path.Trim().empty() || lfc::detail::FileSizeOf(NativePath(path), size) != 0) {
        return 0;
    }
    // Only the low 32 bits are returned, and 0 stands both for an empty file and for a failure.
    return static_cast<unsigned int>(size & 0xFFFFFFFFu);
}

WideString GetTemporaryFileName(const WideString& ext) {
    std::string created;
    // The file is created first so the name is taken; with an extension it is then renamed without
    // replacing, and if that fails the created file is removed and an empty name returned.
    if (lfc::detail::CreateTemporaryFile("vm", created) != 0) {
        return WideString();
    }
    const WideString name = FromNativePath(created);
    if (ext.empty()) {
        return name;
    }
    const WideString renamed = ChangeFileExt(name, ext);
    if (lfc::detail::RenameNoReplace(created, NativePath(renamed)) != 0) {
        lfc::detail::RemoveEntry(created);
        return WideString();
    }
    return renamed;
}

void SearchDirectory(const WideString& dir, LStringList& out) {
    for (const TreeEntry& entry : ListBelow(dir, true)) {
        if (entry.kind == EntryKind::kDirectory) {
            out.Add(FromNativePath(entry.path));
        }
    }
}

void SearchDirFile(const WideString& dir, const WideString& ext, LStringList& out, bool recursive) {
    ListFiles(dir, ext, out, recursive, 0);
}

void ReadDirFile(const WideString& dir, const WideString& ext, LStringList& out, bool recursive, int max) {
    ListFiles(dir, ext, out, recursive, max);
}
