#include "platform/SharedMemory.h"

#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::detail {
namespace {

// An open that races with the removal of the object by its last holder is retried this often.
constexpr int kOpenAttempts = 16;

int Flock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

std::string SharedMemory::ObjectName(const std::string& name) {
    return "/lfc-" + std::to_string(::geteuid()) + "-shm-" + NamedMutexFileName(name);
}

int SharedMemory::Open(const std::string& name, bool create, std::uint64_t minimumSize, Step& failed) {
    failed = Step::kNone;
    const Step openStep = create ? Step::kCreate : Step::kOpen;
    const std::string objectName = ObjectName(name);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            failed = openStep;
            return errno;
        }
        auto fail = [&](Step step, int error) {
            ::close(fd);
            failed = step;
            return error;
        };
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return fail(openStep, errno);
        }
        if (st.st_uid != ::geteuid()) {
            return fail(openStep, EACCES);
        }
        if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
            return fail(openStep, errno);
        }
        // Every holder keeps a shared lock; the last one to close takes it exclusively and removes
        // the object. An object removed between the open and the lock is not used: open anew.
        if (const int error = Flock(fd, LOCK_SH); error != 0) {
            return fail(openStep, error);
        }
        if (::fstat(fd, &st) != 0) {
            return fail(openStep, errno);
        }
        if (st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
        if (create && length < minimumSize) {
            if (::ftruncate(fd, static_cast<off_t>(minimumSize)) != 0) {
                return fail(Step::kCreate, errno);
            }
            length = minimumSize;
        }
        if (length == 0) {
            return fail(Step::kMap, EINVAL);
        }
        void* address =
            ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            return fail(Step::kMap, errno);
        }
        m_fd = fd;
        m_address = static_cast<char*>(address);
        m_length = length;
        m_objectName = objectName;
        return 0;
    }
    failed = openStep;
    return ENOENT;
}

void SharedMemory::Close() {
    if (m_fd < 0) {
        return;
    }
    ::munmap(m_address, static_cast<std::size_t>(m_length));
    // Holding the exclusive lock, this is the object's last handle: while it is still linked the name
    // is its own, and no other process can take a shared lock on it before it is gone.
    struct stat st {};
    if (Flock(m_fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0) {
        ::shm_unlink(m_objectName.c_str());
    }
    ::close(m_fd);
    m_fd = -1;
    m_address = nullptr;
    m_length = 0;
    m_objectName.clear();
}

void ClearSharedRange(char* address, std::size_t length) {
    const std::size_t page = PageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = start + length;
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = end & ~(page - 1);
    if (first >= last) {
        std::memset(address, 0, length);
        return;
    }
    std::memset(address, 0, first - start);
    std::memset(reinterpret_cast<char*>(last), 0, end - last);
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_REMOVE) != 0) {
        std::memset(reinterpret_cast<char*>(first), 0, last - first);
    }
}

} // namespace lfc::detail
