// The byte form of variant lists over plain memory, for callers that keep their own buffers (the FAP
// channel): a growable byte block, a writer that appends a list to one and a reader that decodes a
// list from bytes in memory. The bytes are those of LVariant::VrArrayToStream and StreamToVrArray,
// which are built on the same writer and reader.
#pragma once

#include "lfc/variant/LVariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace lfc::detail {

// A block of bytes that grows geometrically and keeps its capacity when emptied, so a buffer used
// again and again touches no fresh memory once it is large enough. Bytes added by Extend or Room are
// left uninitialised. Allocation failure throws std::bad_alloc and leaves the block as it was. Owned,
// not copyable, not thread-safe.
class ByteBlock {
public:
    ByteBlock() = default;
    ~ByteBlock() { std::free(m_data); }
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    char* Data() { return m_data; }
    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_capacity; }

    // Empties the block; the capacity stays.
    void Clear() { m_size = 0; }
    // Cuts the block to size bytes (a larger size changes nothing).
    void Truncate(std::size_t size) {
        if (size < m_size) {
            m_size = size;
        }
    }
    // Frees the memory.
    void Release() {
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    // Room for bytes more after the end, without changing the size: where they start.
    char* Room(std::size_t bytes) {
        if (m_capacity - m_size < bytes) {
            Grow(bytes);
        }
        return m_data + m_size;
    }
    // Takes bytes written at Room() into the block.
    void Advance(std::size_t bytes) { m_size += bytes; }
    // bytes more at the end: where they start.
    char* Extend(std::size_t bytes) {
        char* at = Room(bytes);
        m_size += bytes;
        return at;
    }
    void Append(const void* data, std::size_t bytes) {
        if (bytes > 0) {
            std::memcpy(Extend(bytes), data, bytes);
        }
    }

private:
    void Grow(std::size_t more) {
        if (more > SIZE_MAX / 2 - m_size) {
            throw std::bad_alloc();
        }
        std::size_t capacity = m_capacity + m_capacity / 2;
        if (capacity < m_size + more) {
            capacity = m_size + more;
        }
        if (capacity < 256) {
            capacity = 256;
        }
        void* data = std::realloc(m_data, capacity);
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        m_data = static_cast<char*>(data);
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Appends the byte form of list to out. Throws std::length_error (out cut back to where it was) when
// a text is too long for its count field, std::bad_alloc when memory runs out.
void AppendVariantList(const LVector<LVariant>& list, ByteBlock& out);

// Told the bytes a decoded value will hold (the variant itself and what it keeps on the heap) before
// that memory is taken; throws to refuse the value, which ends the decoding with that exception.
using VariantCharge = std::function<void(std::size_t bytes)>;

// Decodes records from data[0, size) and appends one value per record to list, as StreamToVrArray
// does; charge, when given, is told of every value first. Returns the bytes taken: all of them, or
// up to an unknown tag or a record cut short.
std::size_t ReadVariantList(const char* data, std::size_t size, LVector<LVariant>& list,
                            const VariantCharge* charge = nullptr);
// The same, but the values replace the list's content: list ends up holding exactly the decoded
// values, and the memory of the values it held is used again where it fits: image identities, and
// texts of exactly the new text's length. Every text it makes holds just its characters, so a list
// decoded again and again never holds more than its values show (VariantListBytes), and once its
// values fit it takes no new memory. When it throws, list holds some of the values in an unspecified
// state (the caller clears it).
std::size_t ReplaceVariantList(const char* data, std::size_t size, LVector<LVariant>& list,
                               const VariantCharge* charge = nullptr);

// The bytes list holds: room for its elements, and what its values hold on the heap as their texts,
// identities and byte arrays show them.
std::size_t VariantListBytes(const LVector<LVariant>& list);

} // namespace lfc::detail
