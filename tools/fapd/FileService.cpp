/*
 * Serves fapd's requests on one data directory. Gets stream a file out; puts stream into a
 * temporary file that is renamed over the target on commit. FM_EXECUTE dispatches through a table
 * to list, stat, delete and mkdir, and a series sends one regular file of a sorted name list per
 * call. Each handler first turns the client's first parameter into path parts through ClientPath
 * and resolves them with DataDirectory, then works with *at calls relative to the returned
 * directory descriptor, never following links. Streams handed to the server are heap objects freed
 * in the matching End or Stop callback. Series state lives per serving thread in m_series under
 * m_seriesLock, from OnReadSeriesBegin until the closing item or OnException.
 */
#include "FileService.h"

#include "DescriptorStream.h"
#include "FapdProtocol.h"

#include "lfc/core/LDateTime.h"
#include "lfc/core/LLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::fapd {
namespace {

const wchar_t kSource[] = L"fapd";

WideString Wide(const std::string& utf8) {
    WideString text;
    text.Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
    return text;
}

// Log lines read "<peer>: <message>".
WideString Wide(const AnsiString& peer, const std::string& message) {
    return WideString(peer) + L": " + Wide(message);
}

// Client-supplied text as it goes into the log: at most kLoggedClientChars characters, "..." marking
// a cut.
WideString Cut(const WideString& text) {
    // Example: a 300-character path is logged as its first 256 characters plus "...", 259 in all.
    // The count is in wide characters, so the UTF-8 overload decodes first and never cuts inside a
    // multi-byte sequence.
    if (text.size() <= kLoggedClientChars) {
        return text;
    }
    return WideString(text.substr(0, kLoggedClientChars)) + L"...";
}

// A client's path (UTF-8) for a log line, cut as above.
std::string Cut(const std::string& utf8) {
    return Cut(Wide(utf8)).ToUtf8();
}

// Joins with "/" and no leading slash: {"a", "b"} gives "a/b", and no parts gives "" for the data
// directory itself. Used only for log text.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += text.empty() ? "" : "/";
        text += part;
    }
    return text;
}

// Callers stat with AT_SYMLINK_NOFOLLOW, so a link reports kKindLink rather than the kind of its
// target.
int KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return kKindFile;
    }
    if (S_ISDIR(mode)) {
        return kKindDirectory;
    }
    return S_ISLNK(mode) ? kKindLink : kKindOther;
}

// Adds the three values that follow a name: kind, 64-bit size, and modification time built from
// the seconds in st_mtime. With the name this makes the kListFields (4) values of a list entry.
void AppendEntry(const struct stat& st, LVector<LVariant>& out) {
    out.emplace_back(KindOf(st.st_mode));
    out.emplace_back(static_cast<long long>(st.st_size));
    out.emplace_back(LDateTime(static_cast<long long>(st.st_mtime)));
}

// The names in a directory, sorted, without "." and "..", and without fapd's own temporary files.
bool ReadNames(int dirFd, std::vector<std::string>& names, int& error) {
    names.clear();
    // The descriptor is duplicated because closedir closes the descriptor given to fdopendir. The
    // copy leaves dirFd open for the caller's later fstatat and openat calls.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = errno;
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        error = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    // Names starting with kReservedPrefix are the temporary files TemporaryName makes, and they
    // are hidden from list and series.
    const std::size_t reserved = std::strlen(kReservedPrefix);
    // readdir returns null both at the end and on error. errno is reset before each call so that
    // only a non-zero value after the loop means failure.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.compare(0, reserved, kReservedPrefix) != 0) {
            names.push_back(name);
        }
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // On failure the names read so far stay sorted in the vector, but the result is false.
    return error == 0;
}

// Returns kReservedPrefix followed by 16 hex digits from 8 random bytes, then ".part". The prefix
// is what keeps ReadNames from reporting the file.
std::string TemporaryName() {
    unsigned char random[8] = {};
    // A short read counts as failure; all 8 bytes must come from getrandom.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Uniqueness is checked by O_EXCL; the address and clock only spread the first guesses.
        const auto seed =
            reinterpret_cast<std::uintptr_t>(&random) ^ static_cast<std::uintptr_t>(::time(nullptr));
        std::memcpy(random, &seed, std::min(sizeof seed, sizeof random));
    }
    // 17 bytes: 16 digits and a terminator. Each snprintf writes two digits and a NUL, which the
    // next pair overwrites.
    char hex[2 * sizeof random + 1] = {};
    for (std::size_t i = 0; i < sizeof random; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    }
    return std::string(kReservedPrefix) + hex + ".part";
}

// The target of a put: a temporary file beside the final name that replaces it once complete. The
// temporary file is removed unless Commit succeeded, so a broken upload leaves nothing behind.
// Everything happens relative to the directory descriptor the data directory's walk opened, and the
// rename replaces whatever entry carries the name (a link included) without following it: the
// library's LAtomicFileStream works on path names and follows links, which would let a client reach
// outside the data directory.
class UploadStream final : public DescriptorStream {
public:
    // file is the open temporary file. dir is its parent's descriptor, kept for renameat and
    // unlinkat. target is the final name within dir, and path is the client's text, used only in
    // logs.
    UploadStream(UniqueFd file, UniqueFd dir, std::string temporary, std::string target, std::string path)
        : DescriptorStream(std::move(file)), m_dir(std::move(dir)), m_temporary(std::move(temporary)),
          m_target(std::move(target)), m_path(std::move(path)) {}
    // Also runs after a failed Commit, so neither a broken nor a failed upload leaves its
    // temporary file behind.
    ~UploadStream() override {
        if (!m_committed) {
            ::unlinkat(m_dir.Get(), m_temporary.c_str(), 0);
        }
    }
    UploadStream(const UploadStream&) = delete;
    UploadStream& operator=(const UploadStream&) = delete;

    // The bytes reach the disk before the name changes, and the new name reaches it after.
    bool Commit(int& error) {
        error = 0;
        // If fsync fails, the rename is not attempted. error then holds the errno of whichever
        // call failed.
        if (::fsync(Fd()) != 0 ||
            ::renameat(m_dir.Get(), m_temporary.c_str(), m_dir.Get(), m_target.c_str()) != 0) {
            error = errno;
            return false;
        }
        // Marked committed before the directory fsync, whose result does not count. After the
        // rename the temporary name no longer exists, so the destructor must not unlink it.
        m_committed = true;
        ::fsync(m_dir.Get());
        return true;
    }
    const std::string& Target() const { return m_target; }
    const std::string& Path() const { return m_path; }

private:
    UniqueFd m_dir;
    std::string m_temporary;
    std::string m_target;
    std::string m_path;
    bool m_committed = false;
};

} // namespace

// dir stays open for the whole series so that every file is opened relative to it. next indexes
// the next name to try, sent counts files actually sent for the closing item, and failed makes the
// closing item -1.
struct FileService::Series {
    UniqueFd dir;
    std::vector<std::string> names;
    std::size_t next = 0;
    int sent = 0;
    bool failed = false;
};

FileService::FileService(const DataDirectory& data) : m_data(data) {}

FileService::~FileService() = default;

void FileService::Refuse(const AnsiString& peer, const std::string& what, const std::string& path,
                         const std::string& reason) {
    LogEvent(kLogWarning, kSource, Wide(peer, what + " \"" + Cut(path) + "\" refused: " + reason));
}

// Only the first parameter is read; any others are ignored. parts may come back empty, meaning the
// data directory itself, and each caller decides what that means for it.
bool FileService::ClientPath(const AnsiString& peer, const char* what, const LVector<LVariant>& in,
                             std::vector<std::string>& parts, std::string& text) {
    if (in.empty()) {
        Refuse(peer, what, "", "no path given");
        return false;
    }
    text = in.front().ToWideString().ToUtf8();
    std::string error;
    if (!SplitClientPath(text, parts, error)) {
        Refuse(peer, what, text, error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Get

bool FileService::OnReadStreamBegin(const AnsiString& peer, std::uint32_t, int, LVector<LVariant>& in,
                                    LVector<LVariant>& out, LStream*& stream) {
    // A file the client sent along is not ours to answer with.
    stream = nullptr;
    std::vector<std::string> parts;
    std::string path;
    if (!ClientPath(peer, "get", in, parts, path)) {
        return false;
    }
    std::uint64_t size = 0;
    int error = 0;
    // On success size holds the file's length, which the answer and the stream both use.
    UniqueFd file = m_data.OpenFile(parts, size, error);
    if (!file.Valid()) {
        // ENOENT, or ENOTDIR for a file standing in for a directory on the way, returns true with
        // no answer values and no stream. Per the protocol that is answered "file is not exist".
        // Any other error returns false, which becomes "read data error".
        if (error == ENOENT || error == ENOTDIR) {
            LogEvent(kDebugDetail, kLogInformation, kSource,
                     Wide(peer, "get \"" + Cut(path) + "\": no such file"));
            return true; // answered "file is not exist"
        }
        Refuse(peer, "get", path, ErrorText(error));
        return false;
    }
    // The answer carries only the last path part as the file name, not the whole path.
    out.emplace_back(Wide(parts.back()));
    out.emplace_back(static_cast<long long>(size));
    // The stream now owns the descriptor and is deleted in OnReadStreamEnd.
    stream = new DescriptorStream(std::move(file), size);
    LogEvent(kDebugDetail, kLogInformation, kSource,
             Wide(peer, "get \"" + Cut(path) + "\" (" + std::to_string(size) + " bytes)"));
    return true;
}

void FileService::OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                                  LStream* stream) {
    // stream is null after a "no such file" answer; deleting null does nothing.
    delete stream;
}

// ---------------------------------------------------------------------------------------------------
// Put

bool FileService::OnWriteStreamBegin(const AnsiString& peer, std::uint32_t, int, LVector<LVariant>& in,
                                     LStream*& stream) {
    stream = nullptr;
    std::vector<std::string> parts;
    std::string path;
    if (!ClientPath(peer, "put", in, parts, path)) {
        return false;
    }
    // No parts names the data directory itself, which cannot be a put target.
    if (parts.empty()) {
        Refuse(peer, "put", path, "no file name");
        return false;
    }
    int error = 0;
    // true asks for missing directories on the way to be made, as the protocol promises for puts.
    UniqueFd dir = m_data.OpenParent(parts, true, error);
    if (!dir.Valid()) {
        Refuse(peer, "put", path, ErrorText(error));
        return false;
    }
    // Checked up front, so a put onto a directory fails at once instead of after all bytes have
    // arrived, when renameat would refuse. A link with the target's name is not followed and does
    // not trigger this check.
    struct stat st {};
    if (::fstatat(dir.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        Refuse(peer, "put", path, ErrorText(EISDIR));
        return false;
    }
    // Up to 16 names are tried. EEXIST (a name collision) and EINTR try again; any other error
    // stops at once. O_EXCL never reuses an existing file, O_NOFOLLOW refuses a link at that name,
    // and 0666 is reduced by the umask.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = TemporaryName();
        const int fd = ::openat(dir.Get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // dir moves into the stream, so the parent stays open until the rename and the
            // cleanup.
            stream = new UploadStream(UniqueFd(fd), std::move(dir), temporary, parts.back(), path);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) {
            error = errno;
            break;
        }
        error = errno;
    }
    // Reached after 16 failed attempts or the first other error; error holds the last errno.
    LogEvent(kLogError, kSource,
             Wide(peer, "put \"" + Cut(path) + "\": cannot create a file: " + ErrorText(error)));
    return false;
}

bool FileService::OnWriteStreamEnd(const AnsiString& peer, std::uint32_t, int, LVector<LVariant>&,
                                   LVector<LVariant>& out, LStream* stream) {
    // Only the UploadStream that OnWriteStreamBegin created is accepted here.
    auto* upload = dynamic_cast<UploadStream*>(stream);
    if (upload == nullptr) {
        return false;
    }
    // The byte count is taken before Commit for the log and the answer.
    const std::uint64_t size = upload->Size();
    int error = 0;
    if (!upload->Commit(error)) {
        LogEvent(
            kLogError, kSource,
            Wide(peer, "put \"" + Cut(upload->Path()) + "\": cannot store the file: " + ErrorText(error)));
        return false; // OnWriteStreamStop follows and removes the temporary file
    }
    LogEvent(kLogInformation, kSource,
             Wide(peer, "stored \"" + Cut(upload->Path()) + "\" (" + std::to_string(size) + " bytes)"));
    out.emplace_back(Wide(upload->Target()));
    out.emplace_back(static_cast<long long>(size));
    // On success the stream is freed here. Its destructor sees m_committed and leaves the renamed
    // file alone.
    delete upload;
    return true;
}

void FileService::OnWriteStreamStop(const AnsiString& peer, std::uint32_t, int, LVector<LVariant>&,
                                    LStream* stream) {
    // Only uploads are logged as abandoned. Deleting an uncommitted UploadStream unlinks its
    // temporary file.
    if (auto* upload = dynamic_cast<UploadStream*>(stream)) {
        LogEvent(kLogWarning, kSource, Wide(peer, "put \"" + Cut(upload->Path()) + "\" abandoned"));
    }
    delete stream;
}

// ---------------------------------------------------------------------------------------------------
// Commands

bool FileService::OnExecute(const AnsiString& peer, std::uint32_t, int command, LVector<LVariant>& in,
                            LVector<LVariant>& out) {
    struct Entry {
        int command;
        const char* name;
        CommandHandler handler;
    };
    // A static table built once and searched linearly. An unknown number returns false, which the
    // protocol answers "file is not exist".
    static const Entry kCommands[] = {
        {kCommandList, "list", &FileService::List},
        {kCommandStat, "stat", &FileService::Stat},
        {kCommandDelete, "delete", &FileService::Delete},
        {kCommandMakeDir, "mkdir", &FileService::MakeDir},
    };
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [command](const Entry& e) { return e.command == command; });
    if (entry == std::end(kCommands)) {
        LogEvent(kLogWarning, kSource, Wide(peer, "unknown command " + std::to_string(command)));
        return false;
    }
    std::vector<std::string> parts;
    std::string path;
    // list and stat default to the data directory itself.
    LVector<LVariant> args = in;
    // Without a parameter, delete and mkdir are refused by ClientPath as "no path given", while
    // list and stat act on the data directory.
    if (args.empty() && (command == kCommandList || command == kCommandStat)) {
        args.emplace_back(L"");
    }
    if (!ClientPath(peer, entry->name, args, parts, path)) {
        return false;
    }
    // Cleared so the handler's values are the whole answer.
    out.clear();
    return (this->*entry->handler)(peer, parts, out);
}

bool FileService::List(const AnsiString& peer, const std::vector<std::string>& parts,
                       LVector<LVariant>& out) {
    int error = 0;
    // false: a missing directory is reported, not made. If the open fails, ReadNames is not called
    // and error keeps the open's errno.
    UniqueFd dir = m_data.OpenDirectory(parts, false, error);
    std::vector<std::string> names;
    if (!dir.Valid() || !ReadNames(dir.Get(), names, error)) {
        Refuse(peer, "list", Joined(parts), ErrorText(error));
        return false;
    }
    for (const std::string& name : names) {
        struct stat st {};
        // A name that vanished after ReadNames is skipped, so there can be fewer entries than
        // names. Each entry kept adds exactly kListFields values.
        if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // removed meanwhile
        }
        out.emplace_back(Wide(name));
        AppendEntry(st, out);
    }
    return true;
}

bool FileService::Stat(const AnsiString& peer, const std::vector<std::string>& parts,
                       LVector<LVariant>& out) {
    int error = 0;
    UniqueFd dir = m_data.OpenParent(parts, false, error);
    struct stat st {};
    // With no parts the entry stated is "." in the directory OpenParent returns.
    const char* name = parts.empty() ? "." : parts.back().c_str();
    if (!dir.Valid() || ::fstatat(dir.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // errno is taken only when fstatat failed; otherwise error already holds OpenParent's
        // reason.
        if (dir.Valid()) {
            error = errno;
        }
        Refuse(peer, "stat", Joined(parts), ErrorText(error));
        return false;
    }
    AppendEntry(st, out);
    return true;
}

bool FileService::Delete(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>&) {
    const std::string path = Joined(parts);
    if (parts.empty()) {
        Refuse(peer, "delete", path, "the data directory itself cannot be deleted");
        return false;
    }
    int error = 0;
    UniqueFd dir = m_data.OpenParent(parts, false, error);
    struct stat st {};
    const char* name = parts.back().c_str();
    // The kind chooses the flag. A directory needs AT_REMOVEDIR, which succeeds only when it is
    // empty; files and links (not followed) use a plain unlink. On failure errno comes from
    // whichever of fstatat or unlinkat failed.
    if (dir.Valid() && ::fstatat(dir.Get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(dir.Get(), name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) {
        LogEvent(kLogInformation, kSource, Wide(peer, "deleted \"" + Cut(path) + "\""));
        return true;
    }
    if (dir.Valid()) {
        error = errno;
    }
    Refuse(peer, "delete", path, ErrorText(error));
    return false;
}

bool FileService::MakeDir(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>&) {
    const std::string path = Joined(parts);
    if (parts.empty()) {
        return true; // the data directory exists
    }
    int error = 0;
    // true makes missing parents and the directory itself, and an existing directory also
    // succeeds. The descriptor is only a probe and is closed at the end of the statement.
    if (!m_data.OpenDirectory(parts, true, error).Valid()) {
        Refuse(peer, "mkdir", path, ErrorText(error));
        return false;
    }
    LogEvent(kLogInformation, kSource, Wide(peer, "made directory \"" + Cut(path) + "\""));
    return true;
}

void FileService::OnSendCommand(const AnsiString& peer, std::uint32_t, int command, LVector<LVariant>& in) {
    // Nothing is formatted unless normal debug logging is on.
    if (!GetLogDebugLevel(kDebugNormal)) {
        return;
    }
    // Only the values that show are turned into text.
    WideString text;
    // Each value is formatted alone through a one-element array. Once the text passes 256
    // characters no further values are formatted, and Cut trims the rest.
    LVector<LVariant> one(1);
    for (const LVariant& value : in) {
        one[0] = value;
        WideString item;
        LVariant::VrArrayToString(one, item);
        text += item;
        if (text.size() > kLoggedClientChars) {
            break;
        }
    }
    LogEvent(kDebugNormal, kLogInformation, kSource,
             WideString(peer) + L": command " + WideString(command) + L": " + Cut(text));
}

// ---------------------------------------------------------------------------------------------------
// Series

void FileService::OnReadSeriesBegin(const AnsiString& peer, std::uint32_t threadId, int,
                                    LVector<LVariant>& in) {
    // The series is registered even when the path is refused or unreadable. With failed set, the
    // first OnReadSeriesStream sends only the closing -1.
    auto series = std::make_shared<Series>();
    std::vector<std::string> parts;
    std::string path;
    LVector<LVariant> args = in;
    if (args.empty()) {
        args.emplace_back(L"");
    }
    if (!ClientPath(peer, "series", args, parts, path)) {
        series->failed = true;
    } else {
        int error = 0;
        series->dir = m_data.OpenDirectory(parts, false, error);
        if (!series->dir.Valid() || !ReadNames(series->dir.Get(), series->names, error)) {
            Refuse(peer, "series", path, ErrorText(error));
            series->failed = true;
        }
    }
    // Any series this thread left behind is replaced.
    std::lock_guard<std::mutex> lock(m_seriesLock);
    m_series[threadId] = std::move(series);
}

bool FileService::OnReadSeriesStream(const AnsiString&, std::uint32_t threadId, LVector<LVariant>& out,
                                     LStream*& stream) {
    stream = nullptr;
    std::shared_ptr<Series> series;
    {
        std::lock_guard<std::mutex> lock(m_seriesLock);
        const auto found = m_series.find(threadId);
        if (found != m_series.end()) {
            series = found->second;
        }
    }
    if (series && !series->failed) {
        // Each call returns at most one file. Names that cannot be opened as regular files are
        // passed over within the same call.
        while (series->next < series->names.size()) {
            const std::string& name = series->names[series->next++];
            std::uint64_t size = 0;
            int error = 0;
            UniqueFd file = OpenRegularFileAt(series->dir.Get(), name, size, error);
            if (!file.Valid()) {
                continue; // a directory, a link, or gone meanwhile
            }
            out.emplace_back(Wide(name));
            out.emplace_back(static_cast<long long>(size));
            // An empty file is sent as name and size 0 with no stream.
            if (size > 0) {
                stream = new DescriptorStream(std::move(file), size);
            }
            ++series->sent;
            return true;
        }
    }
    // The closing item.
    out.emplace_back(series && !series->failed ? series->sent : -1);
    std::lock_guard<std::mutex> lock(m_seriesLock);
    // Erasing drops the map's reference, freeing the Series and closing its directory descriptor.
    m_series.erase(threadId);
    return false;
}

// Drops the thread's series when a connection breaks mid-series, so no stale entry remains for
// that thread.
void FileService::OnException(const AnsiString&, std::uint32_t threadId) {
    std::lock_guard<std::mutex> lock(m_seriesLock);
    m_series.erase(threadId);
}

} // namespace lfc::fapd
