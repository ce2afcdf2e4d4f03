// Named shared memory of one user on this machine: an object that one process creates and others open
// by name and map. Objects are private to the user (mode 0600; an object of another user under the
// same name is refused with EACCES). Every open handle holds the object; when the last handle of any
// process is closed the object is removed. An object left behind by a process that died is reused by
// the next open of its name (its contents are whatever the dead process left).
//
// Pages of an object take memory only once written: creating or growing one commits nothing.
// One thread uses a handle at a time; any number of handles in any processes may map one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lfc::detail {

class SharedMemory {
public:
    // The step that failed.
    enum class Step { kNone, kCreate, kOpen, kMap };

    SharedMemory() = default;
    ~SharedMemory() { Close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object of the UTF-8 name and maps all of it for reading and writing. With create, a
    // missing object is created and one smaller than minimumSize is grown to it (kCreate on failure);
    // without, a missing object gives ENOENT (kOpen). Returns 0 or the errno value; failed names the
    // step. Must not be called while open.
    int Open(const std::string& name, bool create, std::uint64_t minimumSize, Step& failed);
    // Unmaps, and removes the object when no other handle holds it. Nothing when not open.
    void Close();

    bool IsOpen() const { return m_address != nullptr; }
    // The mapping: valid while open.
    char* Address() const { return m_address; }
    std::uint64_t Length() const { return m_length; }

    // The system's name of the object for a UTF-8 name (the user's identity is part of it).
    static std::string ObjectName(const std::string& name);

private:
    char* m_address = nullptr;
    std::uint64_t m_length = 0;
    int m_fd = -1;
    std::string m_objectName;
};

// Gives the whole pages inside [address, address + length) of a shared mapping back to the system and
// clears the bytes of the partial pages at both ends: afterwards the range reads as zero in every
// process that maps it, without the memory being committed.
void ClearSharedRange(char* address, std::size_t length);

} // namespace lfc::detail
