// A one-way pipe between two threads: a reader end and a writer end joined to it. The writer's bytes
// wait in a buffer of 1 MiB: a Write blocks while 1 MiB is unread (so one thread cannot write more
// than that before reading it), and the reader blocks until the bytes it asks for have arrived.
//
// Protocol: the consumer creates the reader end; the producer creates the writer end on it,
// announces the total with SetSize (or not at all), writes, and destroys its end; the consumer reads
// until its position reaches the total (Size() waits until it is known). An end destroyed before the
// transfer is complete breaks the pipe: the other end's blocking calls wake and throw
// std::runtime_error "error". A writer destroyed without announcing a total ends the transfer
// cleanly at what it wrote. No call waits for ever on an end that has gone.
//
// Threads: each end belongs to one thread (its own calls are not synchronised); the two ends may be
// used and destroyed concurrently. The shared state lives until both ends are gone.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/streams/LStream.h"

#include <cstdint>
#include <memory>

namespace lfc::detail {
struct PipeState;
}

class LFC_API LPipelineStream final : public LStream {
public:
    // The reader end, with a new pipe.
    LPipelineStream();
    // The writer end of the reader's pipe; reader must stay alive until this constructor returns.
    // With waitForReader, the Write that reaches the announced total returns only after the reader
    // end is gone. Throws std::runtime_error "error" when reader is null or not a reader end, or when
    // its pipe already has (or had) a writer.
    LPipelineStream(LPipelineStream* reader, bool waitForReader);
    // A reader gone before reading the announced total (or before a total was announced), or a
    // writer gone before writing the announced total, breaks the pipe and wakes the other end.
    // A writer that announced no total announces what it wrote.
    ~LPipelineStream() override;

    // Bytes this end has written or read.
    unsigned long long Position() override { return m_position; }
    // Does nothing: a pipe cannot be repositioned.
    void SetPosition(unsigned long long) override {}
    // Reader: blocks while no total is announced and no byte is waiting, then returns the total (0
    // when bytes came before any total); throws "error" when the pipe is broken. Writer: the total
    // announced so far.
    unsigned long long Size() override;
    // Writer: announces the total of the whole transfer and wakes the reader. Reader: nothing.
    void SetSize(unsigned long long size) override;

    // Reader: blocks until count bytes have been read, the position reaches the announced total or
    // the writer has gone after writing everything; returns the bytes read. Throws "error" when the
    // pipe is broken (bytes already taken by this call are lost). Writer: returns 0.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Writer: appends count bytes and returns count; throws "error" when the pipe is broken or the
    // reader end is gone. Reader: returns 0.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Type() override { return lstPipeline; }

    // Bytes written and not yet read.
    unsigned long long BufferSize();

private:
    enum class Mode { kReader = 1, kWriter = 2 };

    // Set in the constructor.
    Mode m_mode;
    bool m_waitForReader = false;
    std::shared_ptr<lfc::detail::PipeState> m_state;
    // This end's own progress; used only by its thread.
    unsigned long long m_position = 0;
};
