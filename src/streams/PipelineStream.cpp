#include "lfc/streams/LPipelineStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace lfc::detail {

// What the two ends of a pipe share: a ring of bytes with two running counters, each written by one
// end only and kept on its own cache line, so the ends do not disturb each other's lines between
// hand-overs. The writer fills the ring beyond `written` and then publishes the new count; the reader
// copies only below `written` and then publishes `consumed`, which gives the room back. Each counter
// is published with a release store and read with an acquire load, which orders the bytes.
//
// Sleeping goes through lock and the condition variables. An end about to sleep announces what it
// waits for (readerWants / writerWants, 0 while awake) under the lock and checks the counters again;
// the other end publishes its counter and then looks at that announcement (both sequentially
// consistent), so one of the two always sees the other and no wake-up is lost. An end is woken only
// when what it waits for is there, not for every piece.
//
// The flags change only under lock (so a sleeper's check cannot miss them) and are read without it on
// the fast path.
struct PipeState {
    std::mutex lock;
    // The reader sleeps here for bytes, the total, or the pipe breaking or losing its writer.
    std::condition_variable dataEvent;
    // The writer sleeps here for room, or for the reader to go.
    std::condition_variable roomEvent;

    bool hadWriter = false; // guarded by lock
    std::atomic<bool> writerGone{false};
    std::atomic<bool> readerGone{false};
    std::atomic<bool> broken{false};
    std::atomic<bool> totalKnown{false};
    std::atomic<unsigned long long> total{0};
    std::atomic<unsigned long long> totalStamp{0}; // changes with every announcement

    // The ring; taken by the writer's first piece, before any byte is published, and given back to
    // the ring cache with the state.
    std::unique_ptr<char[]> ring;

    // Writer's line: bytes written so far, and the writer's last look at `consumed`.
    alignas(64) std::atomic<unsigned long long> written{0};
    unsigned long long writerSeenConsumed = 0;
    // Reader's line: bytes read so far, and the reader's last look at `written`.
    alignas(64) std::atomic<unsigned long long> consumed{0};
    unsigned long long readerSeenWritten = 0;
    // What a sleeping end waits for: bytes available (reader), room (writer); 0 while awake.
    alignas(64) std::atomic<unsigned long long> readerWants{0};
    std::atomic<unsigned long long> writerWants{0};

    ~PipeState();
};

} // namespace lfc::detail

namespace {

using lfc::detail::PipeState;

// Bytes of the ring: the most a writer gets ahead of its reader before it waits for room. Small
// enough to stay in a core's cache while the two ends take turns on it.
constexpr unsigned long long kRingBytes = 1024 * 1024;
// The most one copy moves before it is published, so the other end can start on it.
constexpr unsigned long long kPieceBytes = 64 * 1024;
// A writer that found the ring full sleeps until this much is free.
constexpr unsigned long long kWriterWakeRoom = kRingBytes / 2;
// With the total known, a waiting reader is woken only once this much (or the rest of the total) is
// there, not for every small write. At most half the ring, so the writer has room for it without
// waiting on the reader.
constexpr unsigned long long kReaderWakeBytes = 256 * 1024;
static_assert(kReaderWakeBytes <= kRingBytes / 2,
              "a sleeping reader must not wait for more than half the ring");
// How long an end looks for the other end's progress before it sleeps, while the other end is awake:
// sleeping and being woken cost more than that when the two ends run on different processors.
constexpr std::chrono::microseconds kSpin{20};

[[noreturn]] void ThrowPipeError() {
    throw std::runtime_error("error");
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins for at most kSpin while ready() is false; returns ready()'s last answer.
template <typename Ready>
bool SpinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return ready();
        }
    }
}

// Rings of pipes that have ended, kept for the next pipes: a fresh ring costs a page fault per page,
// about as much as copying through it many times over.
class RingCache {
public:
    static constexpr std::size_t kMaxKept = 2;

    std::unique_ptr<char[]> Take() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_count > 0) {
                return std::move(m_rings[--m_count]);
            }
        }
        return std::unique_ptr<char[]>(new char[kRingBytes]);
    }

    void Give(std::unique_ptr<char[]> ring) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_count < kMaxKept) {
            m_rings[m_count++] = std::move(ring);
        }
    }

private:
    std::mutex m_lock;
    std::unique_ptr<char[]> m_rings[kMaxKept];
    std::size_t m_count = 0;
};

// Never destroyed, so pipes that end during the process's exit can still give their rings back.
RingCache& Rings() {
    static RingCache* const cache = new RingCache;
    return *cache;
}

} // namespace

lfc::detail::PipeState::~PipeState() {
    if (ring) {
        Rings().Give(std::move(ring));
    }
}

LPipelineStream::LPipelineStream() : m_mode(Mode::kReader), m_state(std::make_shared<PipeState>()) {}

LPipelineStream::LPipelineStream(LPipelineStream* reader, bool waitForReader)
    : m_mode(Mode::kWriter), m_waitForReader(waitForReader) {
    if (reader == nullptr || reader->m_mode != Mode::kReader) {
        ThrowPipeError();
    }
    std::shared_ptr<PipeState> state = reader->m_state;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->hadWriter) {
            ThrowPipeError();
        }
        state->hadWriter = true;
    }
    m_state = std::move(state);
}

LPipelineStream::~LPipelineStream() {
    if (!m_state) {
        return;
    }
    PipeState& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (m_mode == Mode::kWriter) {
        if (!s.totalKnown.load()) {
            s.total.store(m_position);
            s.totalKnown.store(true);
            s.totalStamp.fetch_add(1);
        } else if (m_position < s.total.load()) {
            s.broken.store(true);
        }
        s.writerGone.store(true);
        s.dataEvent.notify_all();
    } else {
        if (!s.totalKnown.load() || m_position < s.total.load()) {
            s.broken.store(true);
        }
        s.readerGone.store(true);
        s.roomEvent.notify_all();
    }
}

unsigned long long LPipelineStream::BufferSize() {
    const PipeState& s = *m_state;
    const unsigned long long consumed = s.consumed.load();
    return s.written.load() - consumed;
}

void LPipelineStream::SetSize(unsigned long long size) {
    if (m_mode != Mode::kWriter) {
        return;
    }
    PipeState& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    s.total.store(size);
    s.totalKnown.store(true);
    s.totalStamp.fetch_add(1);
    s.dataEvent.notify_all();
}

unsigned long long LPipelineStream::Size() {
    PipeState& s = *m_state;
    if (m_mode == Mode::kWriter) {
        return s.total.load();
    }
    const auto ready = [&s] {
        return s.totalKnown.load() || s.written.load() > s.consumed.load() || s.broken.load() ||
               s.writerGone.load();
    };
    if (!ready()) {
        std::unique_lock<std::mutex> lock(s.lock);
        s.readerWants.store(1);
        s.dataEvent.wait(lock, ready);
        s.readerWants.store(0);
    }
    if (s.broken.load()) {
        ThrowPipeError();
    }
    return s.total.load();
}

std::uint32_t LPipelineStream::Read(void* buffer, std::uint32_t count) {
    if (m_mode != Mode::kReader || count == 0) {
        return 0;
    }
    auto* out = static_cast<char*>(buffer);
    PipeState& s = *m_state;
    unsigned long long done = 0;
    while (done < count) {
        if (s.broken.load(std::memory_order_acquire)) {
            ThrowPipeError();
        }
        unsigned long long want = count - done;
        if (s.totalKnown.load(std::memory_order_acquire)) {
            const unsigned long long total = s.total.load(std::memory_order_acquire);
            if (m_position >= total) {
                break;
            }
            want = std::min(want, total - m_position);
        }
        if (s.readerSeenWritten == m_position) {
            // Whether the writer has gone is looked at before the count, so bytes it published
            // before going are never missed.
            const bool writerGone = s.writerGone.load(std::memory_order_acquire);
            s.readerSeenWritten = s.written.load(std::memory_order_acquire);
            if (s.readerSeenWritten == m_position) {
                if (writerGone) {
                    break;
                }
                const unsigned long long position = m_position;
                const unsigned long long stamp = s.totalStamp.load();
                const auto moved = [&s, position, stamp] {
                    return s.written.load() != position || s.broken.load() || s.writerGone.load() ||
                           s.totalStamp.load() != stamp;
                };
                if (s.writerWants.load() == 0 && SpinFor(moved)) {
                    continue;
                }
                // Sleep until enough has come to be worth waking for: what this call still needs,
                // more when the total says it will come, at most half the ring.
                unsigned long long need = want;
                if (s.totalKnown.load()) {
                    need = std::max(need, std::min(kReaderWakeBytes, s.total.load() - position));
                }
                need = std::min(need, kRingBytes / 2);
                std::unique_lock<std::mutex> lock(s.lock);
                s.readerWants.store(need);
                s.dataEvent.wait(lock, [&s, position, need, stamp] {
                    return s.written.load() - position >= need || s.broken.load() || s.writerGone.load() ||
                           s.totalStamp.load() != stamp;
                });
                s.readerWants.store(0);
                continue;
            }
        }
        const unsigned long long at = m_position % kRingBytes;
        const unsigned long long n =
            std::min({want, s.readerSeenWritten - m_position, kRingBytes - at, kPieceBytes});
        std::memcpy(out + done, s.ring.get() + at, static_cast<std::size_t>(n));
        m_position += n;
        done += n;
        s.consumed.store(m_position);
        const unsigned long long writerWants = s.writerWants.load();
        if (writerWants != 0 && kRingBytes - (s.written.load() - m_position) >= writerWants) {
            std::lock_guard<std::mutex> guard(s.lock);
            s.roomEvent.notify_one();
        }
    }
    return static_cast<std::uint32_t>(done);
}

std::uint32_t LPipelineStream::Write(const void* buffer, std::uint32_t count) {
    if (m_mode != Mode::kWriter) {
        return 0;
    }
    const auto* in = static_cast<const char*>(buffer);
    PipeState& s = *m_state;
    const auto stopped = [&s] {
        return s.broken.load(std::memory_order_acquire) || s.readerGone.load(std::memory_order_acquire);
    };
    if (stopped()) {
        ThrowPipeError();
    }
    if (count == 0) {
        return 0;
    }
    if (!s.ring) {
        s.ring = Rings().Take();
    }
    unsigned long long done = 0;
    while (done < count) {
        if (m_position - s.writerSeenConsumed == kRingBytes) {
            s.writerSeenConsumed = s.consumed.load(std::memory_order_acquire);
            if (m_position - s.writerSeenConsumed == kRingBytes) {
                const unsigned long long position = m_position;
                const auto roomOrStop = [&s, position](unsigned long long room) {
                    return position - s.consumed.load() <= kRingBytes - room || s.broken.load() ||
                           s.readerGone.load();
                };
                if (s.readerWants.load() != 0 || !SpinFor([&roomOrStop] { return roomOrStop(1); })) {
                    std::unique_lock<std::mutex> lock(s.lock);
                    s.writerWants.store(kWriterWakeRoom);
                    s.roomEvent.wait(lock, [&roomOrStop] { return roomOrStop(kWriterWakeRoom); });
                    s.writerWants.store(0);
                }
                if (stopped()) {
                    ThrowPipeError();
                }
                continue;
            }
        }
        const unsigned long long at = m_position % kRingBytes;
        const unsigned long long n =
            std::min({static_cast<unsigned long long>(count) - done,
                      kRingBytes - (m_position - s.writerSeenConsumed), kRingBytes - at, kPieceBytes});
        std::memcpy(s.ring.get() + at, in + done, static_cast<std::size_t>(n));
        // Looked at before the piece is published: once it is, a reader that takes the last byte may
        // leave at once, and that is no error.
        if (stopped()) {
            ThrowPipeError();
        }
        m_position += n;
        done += n;
        s.written.store(m_position);
        const unsigned long long readerWants = s.readerWants.load();
        if (readerWants != 0 && m_position - s.consumed.load() >= readerWants) {
            std::lock_guard<std::mutex> guard(s.lock);
            s.dataEvent.notify_one();
        }
    }

    if (m_waitForReader) {
        std::unique_lock<std::mutex> lock(s.lock);
        if (s.totalKnown.load() && m_position >= s.total.load()) {
            s.roomEvent.wait(lock, [&s] { return s.readerGone.load(); });
        }
        if (s.broken.load()) {
            ThrowPipeError();
        }
    }
    return count;
}
