// The system's character-set converter (iconv), with one descriptor per thread, character set and
// direction kept open until the thread ends.
#include "platform/Charset.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace lfc::detail {
namespace {

iconv_t OpenConverter(const std::string& charset, bool toWide) {
    return toWide ? iconv_open("WCHAR_T", charset.c_str()) : iconv_open(charset.c_str(), "WCHAR_T");
}

// Per-thread cache of open iconv descriptors, closed when the thread ends.
class IconvCache {
public:
    ~IconvCache() {
        for (Entry& e : m_entries) {
            if (e.cd != invalid()) {
                iconv_close(e.cd);
            }
        }
    }

    // Returns (iconv_t)-1 when the conversion is not available.
    iconv_t Get(const std::string& charset, bool toWide) {
        for (Entry& e : m_entries) {
            if (e.toWide == toWide && e.charset == charset) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
                return e.cd;
            }
        }
        iconv_t cd = OpenConverter(charset, toWide);
        m_entries.push_back({charset, toWide, cd});
        return cd;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    struct Entry {
        std::string charset;
        bool toWide;
        iconv_t cd;
    };
    std::vector<Entry> m_entries;
};

// The thread's cache lives until the thread ends. Conversions that run after that (destructors and
// exit handlers that log or convert) open a descriptor of their own for the one call.
thread_local IconvCache* t_cache = nullptr;
thread_local bool t_cacheGone = false;

struct CacheOwner {
    ~CacheOwner() {
        delete t_cache;
        t_cache = nullptr;
        t_cacheGone = true;
    }
};

IconvCache* ThreadCache() {
    if (t_cacheGone) {
        return nullptr;
    }
    if (t_cache == nullptr) {
        thread_local CacheOwner owner;
        (void)owner;
        t_cache = new IconvCache;
    }
    return t_cache;
}

// A converter for one call: the thread's cached descriptor, or a private one closed afterwards.
class Converter {
public:
    Converter(const std::string& charset, bool toWide) {
        if (IconvCache* cache = ThreadCache()) {
            m_cd = cache->Get(charset, toWide);
        } else {
            m_cd = OpenConverter(charset, toWide);
            m_owned = true;
        }
    }
    ~Converter() {
        if (m_owned && m_cd != IconvCache::invalid()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    iconv_t get() const { return m_cd; }
    bool valid() const { return m_cd != IconvCache::invalid(); }

private:
    iconv_t m_cd;
    bool m_owned = false;
};

} // namespace

bool CharsetToWide(const std::string& charset, const char* src, std::size_t len, wchar_t replacement,
                   std::wstring& out) {
    Converter converter(charset, true);
    iconv_t cd = converter.get();
    out.clear();
    if (!converter.valid()) {
        return false;
    }
    out.resize(len + 4);
    char* in = const_cast<char*>(src);
    std::size_t inLeft = len;
    std::size_t used = 0;
    while (true) {
        char* o = reinterpret_cast<char*>(out.data() + used);
        std::size_t outLeft = (out.size() - used) * sizeof(wchar_t);
        std::size_t rc = inLeft > 0 ? iconv(cd, &in, &inLeft, &o, &outLeft)
                                    : iconv(cd, nullptr, nullptr, &o, &outLeft); // flush shift state
        used = out.size() - outLeft / sizeof(wchar_t);
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (out.size() - used < 1) {
            out.resize(out.size() * 2 + 16);
        }
        out[used++] = replacement;
        if (errno == EINVAL || inLeft == 0) { // truncated sequence at the end
            break;
        }
        ++in; // EILSEQ: skip the offending byte
        --inLeft;
        if (inLeft == 0) {
            break;
        }
    }
    out.resize(used);
    return true;
}

bool CharsetFromWide(const std::string& charset, const wchar_t* src, std::size_t len, char replacement,
                     std::string& out) {
    Converter converter(charset, false);
    iconv_t cd = converter.get();
    out.clear();
    if (!converter.valid()) {
        return false;
    }
    out.resize(len * 2 + 8);
    std::size_t used = 0;
    std::size_t i = 0;
    while (true) {
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(src + i));
        std::size_t inLeft = (len - i) * sizeof(wchar_t);
        char* o = out.data() + used;
        std::size_t outLeft = out.size() - used;
        std::size_t rc =
            inLeft > 0 ? iconv(cd, &in, &inLeft, &o, &outLeft) : iconv(cd, nullptr, nullptr, &o, &outLeft);
        used = out.size() - outLeft;
        i = len - inLeft / sizeof(wchar_t);
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                // Emit the closing shift sequence of stateful code pages.
                if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1) &&
                    errno == E2BIG) {
                    out.resize(out.size() + 16);
                    continue;
                }
                used = out.size() - outLeft;
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // Not representable (or not a character at all): the default character.
        if (used >= out.size()) {
            out.resize(out.size() * 2 + 16);
        }
        out[used++] = replacement;
        ++i;
        if (i >= len) {
            break;
        }
    }
    out.resize(used);
    return true;
}

bool CharsetSupported(const std::string& charset, bool toWide) {
    return Converter(charset, toWide).valid();
}

} // namespace lfc::detail
