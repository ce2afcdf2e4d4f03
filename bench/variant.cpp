// Variant lists of mixed values (VariantMix.h): the byte form of 10,000 and 100,000 values written and
// read against a plain memcpy of the same bytes, and the text form of 10,000 values written against a
// naive hand serialisation of the same values and read against a memcpy of the text. Throughput is in
// bytes of the byte or text form. Memory is measured by bench_variant_memory.
#include "Compare.h"
#include "VariantMix.h"

#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// 10,000 values for every case; the byte-form cases also run kLargeCount.
constexpr int kCount = 10000;
constexpr int kLargeCount = 100000;

// The list, and the same values in plain form for the hand-written reference.
struct Plain {
    // The kind numbers also pick the branch in HandText.
    int kind; // 0 integer, 1 double, 2 text, 3 point, 4 image uid, 5 short
    long long i = 0;
    double d = 0;
    std::wstring text;
    int x = 0, y = 0;
};

// The lists of the benchmarks, built once.
const LVector<LVariant>& List(int count = kCount) {
    // The first call builds both lists. Any count other than kCount returns the 100,000-value
    // list.
    static const LVector<LVariant> small = lfc::bench::MixedList(kCount);
    static const LVector<LVariant> large = lfc::bench::MixedList(kLargeCount);
    return count == kCount ? small : large;
}

// Only the 10,000-value list is mirrored. Short, long/int64, double, point and image uid map to
// their own kinds; every other type becomes kind 2 through ToWideString.
const std::vector<Plain>& PlainList() {
    static const std::vector<Plain> plain = [] {
        std::vector<Plain> p;
        for (const LVariant& v : List()) {
            Plain e;
            switch (v.Type()) {
            case lvtShort:
                e.kind = 5;
                e.i = v.ToInt64();
                break;
            case lvtLong:
            case lvtInt64:
                e.kind = 0;
                e.i = v.ToInt64();
                break;
            case lvtDouble:
                e.kind = 1;
                // Relies on LVariant's conversion to double.
                e.d = v;
                break;
            case lvtPoint: {
                const LPoint pt = v;
                e.kind = 3;
                e.x = pt.x;
                e.y = pt.y;
                break;
            }
            case lvtImageUID: {
                e.kind = 4;
                const LImageUID& u = v.ImageUID();
                // Stored as study|series|instance, ready to be written after "IMAGEUID=".
                e.text = WideString(u.studyUID) + L"|" + WideString(u.seriesUID) + L"|" +
                         WideString(u.instanceUID);
                break;
            }
            default:
                e.kind = 2;
                e.text = v.ToWideString();
                break;
            }
            p.push_back(e);
        }
        return p;
    }();
    return plain;
}

// Copies Size() bytes out of the stream, so the byte form can be compared and copied like any
// string.
std::string EncodedList(int count) {
    LMemoryStream stream;
    LVariant::VrArrayToStream(List(count), stream);
    return std::string(stream.Memory(), static_cast<std::size_t>(stream.Size()));
}

// Same selection as List: kCount returns the small form, and any other count the large one.
const std::string& Encoded(int count = kCount) {
    static const std::string small = EncodedList(kCount);
    static const std::string large = EncodedList(kLargeCount);
    return count == kCount ? small : large;
}

// Only the 10,000-value list has a text form here.
const WideString& Text() {
    static const WideString text = [] {
        WideString t;
        LVariant::VrArrayToString(List(), t);
        return t;
    }();
    return text;
}

// Writes each value as NAME=value followed by ';'. Register requires this output to match Text()
// character for character, so both sides of VrArrayToString_10k produce the same text.
std::wstring HandText(const std::vector<Plain>& list) {
    std::wstring out;
    wchar_t buffer[64];
    for (const Plain& e : list) {
        switch (e.kind) {
        case 0:
            out += L"INTEGER=" + std::to_wstring(e.i) + L";";
            break;
        case 1:
            // A double is formatted with %g into a 64-character buffer; std::swprintf stops at
            // that size.
            std::swprintf(buffer, 64, L"FLOAT=%g;", e.d);
            out += buffer;
            break;
        case 5:
            out += L"SHORT=" + std::to_wstring(e.i) + L";";
            break;
        case 3:
            out += L"POINT=" + std::to_wstring(e.x) + L"|" + std::to_wstring(e.y) + L";";
            break;
        case 4:
            out += L"IMAGEUID=" + e.text + L";";
            break;
        default:
            out += L"STRING=" + e.text + L";";
            break;
        }
    }
    return out;
}

void SetBytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Allocates a new zero-filled string every iteration, then copies into it. ClobberMemory keeps the
// copy's writes from being optimised away.
void MemcpyReference(benchmark::State& state, const void* source, std::size_t size) {
    for (auto _ : state) {
        std::string copy(size, '\0');
        std::memcpy(copy.data(), source, size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

void Register() {
    using lfc::bench::RegisterPair;
    // Check the data before measuring: both forms read back to the same list.
    {
        for (int count : {kCount, kLargeCount}) {
            LMemoryStream stream;
            // Encoded(count) is read twice, but both calls return the same cached string.
            stream.Write(Encoded(count).data(), static_cast<std::uint32_t>(Encoded(count).size()));
            // Rewinds so the read starts at the first byte.
            stream.SetPosition(0);
            LVector<LVariant> back;
            LVariant::StreamToVrArray(stream, back);
            // The check compares only the element count and the last element's text.
            if (back.size() != List(count).size() ||
                back.back().ToWideString() != List(count).back().ToWideString()) {
                throw std::runtime_error("variant list does not read back from its byte form");
            }
        }
        LVector<LVariant> fromText;
        LVariant::StringToVrArray(Text(), fromText);
        // The text form is checked by element count only.
        if (fromText.size() != List().size()) {
            throw std::runtime_error("variant list does not read back from its text form");
        }
        if (HandText(PlainList()) != Text()) {
            throw std::runtime_error("hand-written text form differs");
        }
        std::printf("byte form %zu bytes (%zu for 100k values), text form %zu characters (%zu bytes as "
                    "wchar_t); sizeof(LVariant) %zu\n",
                    Encoded().size(), Encoded(kLargeCount).size(), Text().size(),
                    Text().size() * sizeof(wchar_t), sizeof(LVariant));
    }

    // A C++17 lambda cannot capture a structured binding, so count is copied into n.
    for (const auto& [count, suffix] : {std::pair<int, const char*>{kCount, "10k"}, {kLargeCount, "100k"}}) {
        const int n = count;
        RegisterPair(
            std::string("VrArrayToStream_") + suffix,
            [n](benchmark::State& state) {
                for (auto _ : state) {
                    LMemoryStream stream;
                    LVariant::VrArrayToStream(List(n), stream);
                    benchmark::DoNotOptimize(stream.Memory());
                }
                SetBytes(state, Encoded(n).size());
            },
            [n](benchmark::State& state) { MemcpyReference(state, Encoded(n).data(), Encoded(n).size()); });

        RegisterPair(
            std::string("StreamToVrArray_") + suffix,
            [n](benchmark::State& state) {
                // The stream is filled once, outside the loop; each iteration only rewinds it, so
                // only decoding is timed.
                LMemoryStream stream;
                stream.Write(Encoded(n).data(), static_cast<std::uint32_t>(Encoded(n).size()));
                for (auto _ : state) {
                    stream.SetPosition(0);
                    LVector<LVariant> list;
                    LVariant::StreamToVrArray(stream, list);
                    benchmark::DoNotOptimize(list.data());
                }
                SetBytes(state, Encoded(n).size());
            },
            [n](benchmark::State& state) { MemcpyReference(state, Encoded(n).data(), Encoded(n).size()); });
    }

    // Characters × sizeof(wchar_t); for example, 100,000 characters with a 4-byte wchar_t count as
    // 400,000 bytes. All three text cases report this figure.
    const std::size_t textBytes = Text().size() * sizeof(wchar_t);
    RegisterPair(
        "VrArrayToString_10k",
        [textBytes](benchmark::State& state) {
            for (auto _ : state) {
                WideString text;
                LVariant::VrArrayToString(List(), text);
                benchmark::DoNotOptimize(text.data());
            }
            SetBytes(state, textBytes);
        },
        [textBytes](benchmark::State& state) {
            for (auto _ : state) {
                std::wstring text = HandText(PlainList());
                benchmark::DoNotOptimize(text.data());
            }
            SetBytes(state, textBytes);
        });

    RegisterPair(
        "StringToVrArray_10k",
        [textBytes](benchmark::State& state) {
            for (auto _ : state) {
                LVector<LVariant> list;
                LVariant::StringToVrArray(Text(), list);
                benchmark::DoNotOptimize(list.data());
            }
            SetBytes(state, textBytes);
        },
        [textBytes](benchmark::State& state) { MemcpyReference(state, Text().data(), textBytes); });
}

} // namespace

// Register checks the data and registers every pair before RunAll starts measuring.
int main(int argc, char** argv) {
    Register();
    return lfc::bench::RunAll(argc, argv);
}
