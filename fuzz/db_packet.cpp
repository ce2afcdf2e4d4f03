// Fuzzes the readers of parameter packets and result packets with arbitrary bytes. Nothing read may
// refer outside the input; what is read and written again must read back and write the same bytes.
#include "lfc/db/LCDBField.h"
#include "lfc/db/LDBParameter.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Fill(LMemoryStream& stream, const void* data, std::size_t size) {
    if (size > 0) {
        stream.Write(data, static_cast<std::uint32_t>(size));
    }
    stream.SetPosition(0);
}

std::string Bytes(LMemoryStream& stream) {
    return std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                       static_cast<std::size_t>(stream.Size()));
}

std::string WriteParams(LPDBParameters& set) {
    LCDBParameter param;
    param.Assign(&set);
    LMemoryStream out;
    param.SaveParam(out, "");
    return Bytes(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        LMemoryStream packet;
        Fill(packet, data, size);
        LPDBParameters set(packet, "");
        Check(packet.Position() <= size);
        const std::string first = WriteParams(set);
        LMemoryStream again;
        Fill(again, first.data(), first.size());
        LPDBParameters back(again, "");
        Check(WriteParams(back) == first);
    }
    {
        LMemoryStream packet;
        Fill(packet, data, size);
        LCDBField table;
        if (table.Load(packet)) {
            LMemoryStream out;
            table.Save(out);
            const std::string first = Bytes(out);
            LCDBField back;
            Check(back.Load(out));
            LMemoryStream again;
            back.Save(again);
            Check(Bytes(again) == first);
        }
    }
    return 0;
}
