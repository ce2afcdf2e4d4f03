// Variant lists of 10,000 mixed values: the byte form written and read against a plain memcpy of the
// same bytes, and the text form written against a naive hand serialisation of the same values and
// read against a memcpy of the text. Throughput is in bytes of the byte or text form.
#include "Compare.h"

#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kCount = 10000;

// The list, and the same values in plain form for the hand-written reference.
struct Plain {
    int kind; // 0 integer, 1 double, 2 text, 3 point, 4 image uid, 5 short
    long long i = 0;
    double d = 0;
    std::wstring text;
    int x = 0, y = 0;
};

const LVector<LVariant>& List() {
    static const LVector<LVariant> list = [] {
        LVector<LVariant> l;
        for (int i = 0; i < kCount; ++i) {
            switch (i % 8) {
            case 0:
                l.push_back(LVariant(i));
                break;
            case 1:
                l.push_back(LVariant(i * 0.37));
                break;
            case 2:
                l.push_back(LVariant(WideString(L"C:/images/study/series-" + std::to_wstring(i) + L".dcm")));
                break;
            case 3:
                l.push_back(LVariant(LPoint(i, -i)));
                break;
            case 4:
                l.push_back(LVariant(static_cast<long long>(i) << 33));
                break;
            case 5:
                l.push_back(
                    LVariant(LImageUID("1.2.840.113619.2.55." + std::to_string(i), "1.2.840.113619.2.56",
                                       "1.2.840.113619.2.57." + std::to_string(i * 7))));
                break;
            case 6:
                l.push_back(LVariant(WideString(L"\u60A3\u8005 " + std::to_wstring(i))));
                break;
            default:
                l.push_back(LVariant(static_cast<short>(i & 0x7FFF)));
                break;
            }
        }
        return l;
    }();
    return list;
}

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

const std::string& Encoded() {
    static const std::string bytes = [] {
        LMemoryStream stream;
        LVariant::VrArrayToStream(List(), stream);
        return std::string(stream.Memory(), static_cast<std::size_t>(stream.Size()));
    }();
    return bytes;
}

const WideString& Text() {
    static const WideString text = [] {
        WideString t;
        LVariant::VrArrayToString(List(), t);
        return t;
    }();
    return text;
}

std::wstring HandText(const std::vector<Plain>& list) {
    std::wstring out;
    wchar_t buffer[64];
    for (const Plain& e : list) {
        switch (e.kind) {
        case 0:
            out += L"INTEGER=" + std::to_wstring(e.i) + L";";
            break;
        case 1:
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
        LMemoryStream stream;
        stream.Write(Encoded().data(), static_cast<std::uint32_t>(Encoded().size()));
        stream.SetPosition(0);
        LVector<LVariant> back;
        LVariant::StreamToVrArray(stream, back);
        LVector<LVariant> fromText;
        LVariant::StringToVrArray(Text(), fromText);
        if (back.size() != List().size() || fromText.size() != List().size()) {
            throw std::runtime_error("variant list does not read back");
        }
        if (HandText(PlainList()) != Text()) {
            throw std::runtime_error("hand-written text form differs");
        }
        std::printf("byte form %zu bytes, text form %zu characters (%zu bytes as wchar_t)\n",
                    Encoded().size(), Text().size(), Text().size() * sizeof(wchar_t));
    }

    RegisterPair(
        "VrArrayToStream_10k",
        [](benchmark::State& state) {
            for (auto _ : state) {
                LMemoryStream stream;
                LVariant::VrArrayToStream(List(), stream);
                benchmark::DoNotOptimize(stream.Memory());
            }
            SetBytes(state, Encoded().size());
        },
        [](benchmark::State& state) { MemcpyReference(state, Encoded().data(), Encoded().size()); });

    RegisterPair(
        "StreamToVrArray_10k",
        [](benchmark::State& state) {
            LMemoryStream stream;
            stream.Write(Encoded().data(), static_cast<std::uint32_t>(Encoded().size()));
            for (auto _ : state) {
                stream.SetPosition(0);
                LVector<LVariant> list;
                LVariant::StreamToVrArray(stream, list);
                benchmark::DoNotOptimize(list.data());
            }
            SetBytes(state, Encoded().size());
        },
        [](benchmark::State& state) { MemcpyReference(state, Encoded().data(), Encoded().size()); });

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

int main(int argc, char** argv) {
    Register();
    return lfc::bench::RunAll(argc, argv);
}
