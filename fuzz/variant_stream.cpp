// Fuzzes the reader of the variant list byte form with arbitrary bytes. Whatever it reads must write
// back into a form that reads in full to the same types (not always to the same bytes: a text ending
// in blanks before NULs loses one layer of padding per round), and every value must pass through its
// conversions and the text form.
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string Encode(const LVector<LVariant>& list) {
    LMemoryStream stream;
    LVariant::VrArrayToStream(list, stream);
    return std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                       static_cast<std::size_t>(stream.Size()));
}

LVector<LVariant> Decode(const void* data, std::size_t size, std::uint64_t* position) {
    LMemoryStream stream;
    if (size > 0) {
        stream.Write(data, static_cast<std::uint32_t>(size));
    }
    stream.SetPosition(0);
    LVector<LVariant> list;
    LVariant::StreamToVrArray(stream, list);
    *position = stream.Position();
    return list;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t position = 0;
    const LVector<LVariant> list = Decode(data, size, &position);
    Check(position <= size);

    const std::string bytes = Encode(list);
    const LVector<LVariant> back = Decode(bytes.data(), bytes.size(), &position);
    Check(back.size() == list.size());
    Check(position == bytes.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        Check(back[i].Type() == list[i].Type());
    }

    for (const LVariant& v : list) {
        volatile long long wide = v.ToInt64();
        volatile int narrow = static_cast<int>(v);
        volatile short shorter = static_cast<short>(v);
        volatile char tiny = static_cast<char>(v);
        volatile bool truth = v.ToBool();
        volatile double real = v;
        volatile float single = static_cast<float>(v);
        (void)wide, (void)narrow, (void)shorter, (void)tiny, (void)truth, (void)real, (void)single;
        const LDateTime date = v;
        (void)WideString(date);
        (void)v.ToAnsiString();
    }
    WideString text;
    LVariant::VrArrayToString(list, text);
    // The text form is not escaped: texts holding ";", "=" or "|" need not read back, so the parse is
    // only exercised here.
    LVector<LVariant> fromText;
    LVariant::StringToVrArray(text, fromText);
    return 0;
}
