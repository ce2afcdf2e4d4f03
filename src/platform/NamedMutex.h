// Named mutexes of one user on this machine. The mutex of a name is a lock file in the user's
// runtime directory; every open handle holds a shared flock on it, so the mutex exists while any
// process holds it open and disappears with the last one (the file is removed then, or left behind
// by a process that died, which is harmless). Opens and closes of all names are serialised by an
// exclusive flock on a guard file in the same directory, so "did this open create it" is exact.
#pragma once

#include <string>

namespace lfc::detail {

// $XDG_RUNTIME_DIR when it names a directory of this user closed to others; otherwise
// /tmp/lfc-<uid>, created with mode 0700 (and refused when it is not a directory of this user).
// Empty, with error set, when no directory can be used.
std::string RuntimeDirectory(int& error);

// The lock file's name (without directory) for a mutex name given in UTF-8: characters outside
// [A-Za-z0-9_.-] are escaped as %XX; a long name is shortened and given a hash of the whole.
std::string NamedMutexFileName(const std::string& name);

class NamedMutex {
public:
    enum class Result { kCreated, kExisted, kFailed };

    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens the mutex of the UTF-8 name; an empty name gives an unnamed mutex (kCreated). On
    // kFailed error holds the errno value. Must not be called while this object is open.
    Result Open(const std::string& name, int& error);
    void Close();
    bool IsOpen() const { return m_open; }

private:
    bool m_open = false;
    int m_fd = -1; // the lock file; -1 for an unnamed mutex
    std::string m_directory;
    std::string m_path;
};

} // namespace lfc::detail
