#include "lfc/streams/LPipelineStream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace lfc::detail {

// What the two ends of a pipe share. Every field is guarded by lock; the bytes inside the blocks are
// not: the writer fills a block beyond the published count (available) and the reader reads only
// published bytes, so publishing under the lock orders the two.
struct PipeState {
    std::mutex lock;
    // The reader sleeps here until readerNeed bytes are available, the total changes, or the pipe
    // breaks or loses its writer.
    std::condition_variable dataEvent;
    // A writer waiting for the reader to go sleeps here.
    std::condition_variable readerGoneEvent;
    // A writer waiting for the reader to drain a block sleeps here.
    std::condition_variable roomEvent;
    bool writerWaiting = false;

    // Full blocks, then the one the writer is filling; the reader drains the front one.
    std::deque<std::unique_ptr<char[]>> blocks;
    // Blocks the reader has drained, kept for the writer to fill again.
    std::vector<std::unique_ptr<char[]>> spare;
    unsigned long long available = 0; // bytes written and not yet read

    bool hadWriter = false;
    bool writerGone = false;
    bool readerGone = false;
    bool broken = false;
    bool totalKnown = false;
    unsigned long long total = 0;
    unsigned long long totalStamp = 0; // changes with every announcement

    bool readerWaiting = false;
    unsigned long long readerNeed = 0;
};

} // namespace lfc::detail

namespace {

using lfc::detail::PipeState;

constexpr unsigned long long kBlockSize = 1048575;
// Drained blocks kept for reuse (fresh blocks cost page faults as much as the copy); beyond this
// they are freed.
constexpr std::size_t kMaxSpare = 32;
// Blocks that may be queued at once: a writer that gets this far ahead waits for the reader, so the
// same few blocks go round instead of fresh memory.
constexpr std::size_t kMaxQueuedBlocks = 4;
// With the total known, a waiting reader is woken only once this much (or the rest of the total) is
// there, not for every small write. The writer's room covers it, so the two cannot wait on each other.
constexpr unsigned long long kReaderWakeBytes = 256 * 1024;

[[noreturn]] void ThrowPipeError() {
    throw std::runtime_error("error");
}

} // namespace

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
        s.writerGone = true;
        if (!s.totalKnown) {
            s.totalKnown = true;
            s.total = m_position;
            ++s.totalStamp;
        } else if (m_position < s.total) {
            s.broken = true;
        }
        s.dataEvent.notify_all();
    } else {
        s.readerGone = true;
        if (!s.totalKnown || m_position < s.total) {
            s.broken = true;
        }
        s.readerGoneEvent.notify_all();
        s.roomEvent.notify_all();
    }
}

unsigned long long LPipelineStream::BufferSize() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->available;
}

void LPipelineStream::SetSize(unsigned long long size) {
    if (m_mode != Mode::kWriter) {
        return;
    }
    PipeState& s = *m_state;
    std::lock_guard<std::mutex> guard(s.lock);
    s.total = size;
    s.totalKnown = true;
    ++s.totalStamp;
    s.dataEvent.notify_all();
}

unsigned long long LPipelineStream::Size() {
    PipeState& s = *m_state;
    std::unique_lock<std::mutex> lock(s.lock);
    if (m_mode == Mode::kWriter) {
        return s.total;
    }
    if (!s.totalKnown && s.available == 0 && !s.broken && !s.writerGone) {
        s.readerWaiting = true;
        s.readerNeed = 1;
        s.dataEvent.wait(lock, [&s] { return s.totalKnown || s.available > 0 || s.broken || s.writerGone; });
        s.readerWaiting = false;
    }
    if (s.broken) {
        ThrowPipeError();
    }
    return s.total;
}

std::uint32_t LPipelineStream::Read(void* buffer, std::uint32_t count) {
    if (m_mode != Mode::kReader || count == 0) {
        return 0;
    }
    auto* out = static_cast<char*>(buffer);
    PipeState& s = *m_state;
    unsigned long long done = 0;
    std::unique_lock<std::mutex> lock(s.lock);
    while (done < count) {
        if (s.broken) {
            ThrowPipeError();
        }
        unsigned long long want = count - done;
        if (s.totalKnown) {
            if (m_position >= s.total) {
                break;
            }
            want = std::min(want, s.total - m_position);
        }
        if (s.available == 0) {
            if (s.writerGone) {
                break;
            }
            // Sleep until enough has come to be worth waking for: what this call still needs, at
            // most a block, so a large read drains the blocks as they fill.
            const unsigned long long stamp = s.totalStamp;
            s.readerWaiting = true;
            s.readerNeed = std::min(want, kBlockSize);
            if (s.totalKnown) {
                s.readerNeed = std::max(s.readerNeed, std::min(kReaderWakeBytes, s.total - m_position));
            }
            s.dataEvent.wait(lock, [&s, stamp] {
                return s.available >= s.readerNeed || s.broken || s.writerGone || s.totalStamp != stamp;
            });
            s.readerWaiting = false;
            continue;
        }
        if (m_block == nullptr) {
            m_block = s.blocks.front().get();
        }
        const unsigned long long n = std::min({want, s.available, kBlockSize - m_offset});
        char* from = m_block + m_offset;
        lock.unlock();
        std::memcpy(out + done, from, static_cast<std::size_t>(n));
        lock.lock();
        s.available -= n;
        m_offset += n;
        m_position += n;
        done += n;
        if (m_offset == kBlockSize) {
            if (s.spare.size() < kMaxSpare) {
                s.spare.push_back(std::move(s.blocks.front()));
            }
            s.blocks.pop_front();
            m_block = nullptr;
            m_offset = 0;
            if (s.writerWaiting) {
                s.roomEvent.notify_one();
            }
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
    unsigned long long done = 0;
    std::unique_lock<std::mutex> lock(s.lock, std::defer_lock);
    if (count == 0) {
        lock.lock();
        if (s.broken || s.readerGone) {
            ThrowPipeError();
        }
        return 0;
    }
    while (done < count) {
        if (m_block == nullptr || m_offset == kBlockSize) {
            lock.lock();
            if (s.blocks.size() >= kMaxQueuedBlocks && !s.broken && !s.readerGone) {
                s.writerWaiting = true;
                s.roomEvent.wait(
                    lock, [&s] { return s.blocks.size() < kMaxQueuedBlocks || s.broken || s.readerGone; });
                s.writerWaiting = false;
            }
            if (s.broken || s.readerGone) {
                ThrowPipeError();
            }
            std::unique_ptr<char[]> block;
            if (!s.spare.empty()) {
                block = std::move(s.spare.back());
                s.spare.pop_back();
            } else {
                lock.unlock();
                block.reset(new char[kBlockSize]);
                lock.lock();
            }
            m_block = block.get();
            m_offset = 0;
            s.blocks.push_back(std::move(block));
            lock.unlock();
        }
        const unsigned long long n = std::min<unsigned long long>(count - done, kBlockSize - m_offset);
        std::memcpy(m_block + m_offset, in + done, static_cast<std::size_t>(n));
        lock.lock();
        if (s.broken || s.readerGone) {
            ThrowPipeError();
        }
        s.available += n;
        const bool wake = s.readerWaiting && s.available >= s.readerNeed;
        lock.unlock();
        if (wake) {
            s.dataEvent.notify_one();
        }
        m_offset += n;
        m_position += n;
        done += n;
    }

    if (m_waitForReader) {
        lock.lock();
        if (s.totalKnown && m_position >= s.total) {
            s.readerGoneEvent.wait(lock, [&s] { return s.readerGone; });
        }
        if (s.broken) {
            ThrowPipeError();
        }
    }
    return count;
}
