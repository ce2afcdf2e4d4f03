// Fuzzes the parser of the variant list text form with arbitrary text (the input read as UTF-8).
// Parsing must not fail, and after two rounds of writing and parsing the text form must be stable and
// keep its number of values; the values must also pass through the byte form.
#include "lfc/core/CodePage.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

WideString Write(const LVector<LVariant>& list) {
    WideString text;
    LVariant::VrArrayToString(list, text);
    return text;
}

LVector<LVariant> Parse(const WideString& text) {
    LVector<LVariant> list;
    LVariant::StringToVrArray(text, list);
    return list;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WideString input(
        lfc::DecodeCodePage(reinterpret_cast<const char*>(data), size, lfc::kCodePageUtf8));
    const LVector<LVariant> first = Parse(input);
    LVector<LVariant> viaPointer;
    LVariant::StringToVrArray(input.c_str(), viaPointer);
    Check(viaPointer.size() <= first.size()); // the pointer form ends at a NUL

    // A character value that is no character of the code page reads back as 0, so the form settles
    // only after one round.
    const LVector<LVariant> second = Parse(Write(first));
    Check(second.size() == first.size());
    const WideString settled = Write(second);
    const LVector<LVariant> third = Parse(settled);
    Check(third.size() == first.size());
    Check(static_cast<const std::wstring&>(Write(third)) == static_cast<const std::wstring&>(settled));

    LMemoryStream stream;
    LVariant::VrArrayToStream(first, stream);
    stream.SetPosition(0);
    LVector<LVariant> back;
    LVariant::StreamToVrArray(stream, back);
    Check(back.size() == first.size());
    return 0;
}
