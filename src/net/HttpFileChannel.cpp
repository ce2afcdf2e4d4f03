/*
 * Transfers files and streams over HTTP with libcurl: each call builds a URL from the server, port
 * and path, runs one request on a fresh easy handle through Transfer, and gets back the Step where
 * the request stopped. LHttpFileChannel logs a coded error for each Step other than kDone, then
 * logs and rejects 4xx and 5xx status codes. A download writes the body into a stream unless the
 * status is 400 or above; an upload PUTs a stream from position 0 with its size declared. Echo
 * sends an empty PUT to the root and checks only that an answer came. Every public method catches
 * exceptions, logs them and returns false.
 */
#include "lfc/net/LHttpFileChannel.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/streams/LFileStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace lfc::detail {
namespace {

// Bytes of the stream handed to the connection per read while uploading.
constexpr std::uint32_t kUploadPiece = 8192;
// The most bytes written to the stream at once while downloading.
constexpr std::uint32_t kDownloadPiece = 65535;
// Bytes the connection sends at once while uploading (filled from the stream piece by piece).
constexpr long kUploadBuffer = 256 * 1024;

// Where a transfer stopped.
enum class Step {
    // The request finished and a status code was read; the code itself is judged by the caller.
    kDone,
    kConnect, // the server could not be reached
    kRequest, // the request could not be prepared
    kSend,    // the request (with its body) failed before the whole body went out
    kEnd,     // the body went out but the answer did not come
    kStatus,  // no status line came back
    kStream,  // the caller's stream failed; the exception text is kept
};

// The deleter lets CurlHandle clean up the easy handle on every return path.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle NewHandle() {
    // Global initialisation runs once across all threads; its result is remembered, so after a
    // failure every call returns null, which Prepare turns into kRequest.
    static std::once_flag once;
    static CURLcode initResult = CURLE_OK;
    std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initResult != CURLE_OK) {
        return nullptr;
    }
    return CurlHandle(curl_easy_init());
}

// These codes mean the server could not be reached or the URL could not be used; any other failure
// counts as kSend or kEnd.
bool IsConnectFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return true;
    default:
        return false;
    }
}

std::string BuildUrl(const std::string& server, int port, const std::string& path) {
    std::string scheme = "http://";
    std::string host = server;
    for (const char* prefix : {"http://", "https://"}) {
        const std::string p = prefix;
        if (host.size() >= p.size() && std::equal(p.begin(), p.end(), host.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            scheme = p;
            host.erase(0, p.size());
            break;
        }
    }
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    // A host containing a colon and not starting with "[" is bracketed, so "::1" becomes "[::1]"
    // and the port separator that follows stays unambiguous.
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    std::string object = path;
    // A path not starting with "/" gets one, so an empty path asks for "/".
    if (object.empty() || object.front() != '/') {
        object.insert(object.begin(), '/');
    }
    return scheme + host + ":" + std::to_string(port) + object;
}

// One request on its own connection.
class Transfer {
public:
    Transfer(const std::string& url, int connectTimeout) : m_url(url), m_timeout(connectTimeout) {}

    // GET into stream; nothing is written when the answer is 400 or above.
    Step Get(LStream& stream) {
        // The sink is set before any option, since OnBody reaches it through the this pointer
        // given as WRITEDATA.
        m_sink = &stream;
        if (!Prepare()) {
            return Step::kRequest;
        }
        // The buffer size caps how much libcurl hands OnBody at a time.
        if (curl_easy_setopt(m_curl.get(), CURLOPT_HTTPGET, 1L) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::OnBody) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadPiece)) !=
                CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, this) != CURLE_OK) {
            return Step::kRequest;
        }
        return Perform();
    }

    // PUT size bytes of stream, from position 0; stream may be null for an empty body.
    Step Put(LStream* stream, unsigned long long size) {
        // m_remaining counts the bytes still to be read; Perform uses it to tell a failure before
        // the body ended (kSend) from one after it (kEnd).
        m_source = stream;
        m_remaining = size;
        if (!Prepare()) {
            return Step::kRequest;
        }
        // The declared size lets libcurl announce the body's length; OnRead supplies the bytes and
        // OnDiscard drops the server's answer body.
        if (curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 1L) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size)) !=
                CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_READFUNCTION, &Transfer::OnRead) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_READDATA, this) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer) != CURLE_OK ||
            curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::OnDiscard) != CURLE_OK) {
            return Step::kRequest;
        }
        return Perform();
    }

    long Status() const { return m_status; }
    const std::string& StreamError() const { return m_streamError; }

private:
    bool Prepare() {
        // Each transfer gets its own handle, so no options carry over between requests.
        m_curl = NewHandle();
        if (!m_curl) {
            return false;
        }
        CURL* c = m_curl.get();
        // No signals, no redirects, no proxy (an empty proxy string turns proxy use off), peer and
        // host verification for https, only http and https, and a connect timeout in milliseconds
        // where 0 leaves libcurl's default.
        return curl_easy_setopt(c, CURLOPT_URL, m_url.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                                m_timeout > 0 ? static_cast<long>(m_timeout) : 0L) == CURLE_OK;
    }

    Step Perform() {
        const CURLcode result = curl_easy_perform(m_curl.get());
        // A failed callback makes libcurl return an error code, so the stream error is checked
        // first to report kStream rather than a send failure.
        if (!m_streamError.empty()) {
            return Step::kStream;
        }
        if (result != CURLE_OK) {
            if (IsConnectFailure(result)) {
                return Step::kConnect;
            }
            // A GET or an empty PUT has no source, so its failures are always kSend; an upload
            // whose bytes were all read fails after its body, which is kEnd.
            return m_source != nullptr && m_remaining == 0 ? Step::kEnd : Step::kSend;
        }
        // A zero status means no status line was received.
        if (curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &m_status) != CURLE_OK || m_status <= 0) {
            return Step::kStatus;
        }
        return Step::kDone;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t total = size * count;
        // The status is checked on every call; an error page is accepted but not written, so the
        // transfer still ends in kDone and the caller sees the status.
        long status = 0;
        curl_easy_getinfo(t->m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            return total; // an error page is never the caller's data
        }
        try {
            size_t done = 0;
            while (done < total) {
                // The data is written in pieces of at most 65535 bytes; a short write stops the
                // transfer with CURL_WRITEFUNC_ERROR.
                const auto piece = static_cast<std::uint32_t>(std::min<size_t>(total - done, kDownloadPiece));
                if (t->m_sink->Write(data + done, piece) != piece) {
                    t->m_streamError = "stream write failed";
                    return CURL_WRITEFUNC_ERROR;
                }
                done += piece;
            }
        } catch (const std::exception& e) {
            t->m_streamError = e.what();
            return CURL_WRITEFUNC_ERROR;
        } catch (...) {
            t->m_streamError = "unkown error";
            return CURL_WRITEFUNC_ERROR;
        }
        return total;
    }

    // The server's answer to a PUT is read and dropped so the transfer can finish.
    static size_t OnDiscard(char*, size_t size, size_t count, void*) { return size * count; }

    // Fills the connection's buffer from the stream, 8192 bytes per read.
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        // With no source the body ends at once, which makes Echo's PUT empty.
        if (t->m_source == nullptr) {
            return 0;
        }
        const size_t capacity = size * count;
        size_t filled = 0;
        try {
            while (filled < capacity && t->m_remaining > 0) {
                // Each read asks for the smallest of the space left, 8192 and the bytes remaining.
                // Example: capacity 262144 and 10000 bytes left give reads of 8192 and 1808, and
                // 10000 is returned.
                const auto want = static_cast<std::uint32_t>(std::min<unsigned long long>(
                    {static_cast<unsigned long long>(capacity - filled), kUploadPiece, t->m_remaining}));
                const std::uint32_t got = t->m_source->Read(buffer + filled, want);
                // A stream that runs out before its declared size aborts the transfer with a
                // stream error.
                if (got == 0) {
                    t->m_streamError = "the stream ended before its size";
                    return CURL_READFUNC_ABORT;
                }
                t->m_remaining -= got;
                filled += got;
            }
            // Once m_remaining is 0 this returns 0, which ends the body.
            return filled;
        } catch (const std::exception& e) {
            t->m_streamError = e.what();
        } catch (...) {
            t->m_streamError = "unkown error";
        }
        return CURL_READFUNC_ABORT;
    }

    const std::string m_url;
    const int m_timeout;
    CurlHandle m_curl;
    LStream* m_sink = nullptr;
    LStream* m_source = nullptr;
    // Bytes still to be read from m_source; 0 after a full upload.
    unsigned long long m_remaining = 0;
    // Filled by Perform from the response; 0 until a status line is read.
    long m_status = 0;
    // Non-empty only when a callback failed; Perform turns that into kStream.
    std::string m_streamError;
};

void Log(const wchar_t* source, const AnsiString& text) {
    // Logs at error level under the given source, with the text wrapped by __LMSG.
    LogEvent(kLogError, WideString(source), __LMSG(WideString(text)));
}

AnsiString ErrorText(const char* what) {
    return AnsiString("Error:(") + AnsiString(std::string(what)) + ")";
}

// Logs a 4xx or 5xx status under its source; true when status is neither.
bool CheckStatus(long status, const wchar_t* clientSource, const wchar_t* serverSource,
                 const char* serverPrefix) {
    // Any status outside 400 to 599 counts as success, 3xx included, since redirects are not
    // followed.
    if (status >= 400 && status <= 499) {
        Log(clientSource, AnsiString("Http:(") + AnsiString(std::to_string(status)) + ")Request error!");
        return false;
    }
    if (status >= 500 && status <= 599) {
        Log(serverSource,
            AnsiString(serverPrefix) + "Http:(" + AnsiString(std::to_string(status)) + ")Server error!");
        return false;
    }
    return true;
}

} // namespace
} // namespace lfc::detail

using namespace lfc::detail;

LHttpFileChannel::LHttpFileChannel(AnsiString server, int port, int timeout)
    : m_server(std::move(server)), m_timeout(timeout), m_port(port) {}

bool LHttpFileChannel::DownloadStream(const AnsiString& remotePath, LStream& stream) {
    try {
        Transfer transfer(BuildUrl(m_server, m_port, remotePath), m_timeout);
        // A GET has no source, so Perform yields kSend rather than kEnd; both share one message
        // here.
        switch (transfer.Get(stream)) {
        case Step::kConnect:
            Log(L"(K0280)LHttpFileChannel::DownloadStream", "GetHttpConnection() failed with error!");
            return false;
        case Step::kRequest:
            Log(L"(K0281)LHttpFileChannel::DownloadStream", "OpenRequest() failed with error!");
            return false;
        case Step::kSend:
        case Step::kEnd:
            Log(L"(K0282)LHttpFileChannel::DownloadStream", "SendRequest() failed with error!");
            return false;
        case Step::kStatus:
            Log(L"(K0283)LHttpFileChannel::DownloadStream", "QueryInfoStatusCode() failed with error!");
            return false;
        case Step::kStream:
            Log(L"(K0286)LHttpFileChannel::DownloadStream", ErrorText(transfer.StreamError().c_str()));
            return false;
        case Step::kDone:
            break;
        }
        // A 4xx is logged under a coded source, while a 5xx carries its code as the message prefix
        // instead.
        return CheckStatus(transfer.Status(), L"(K0284)LHttpFileChannel::DownloadStream",
                           L"LHttpFileChannel::DownloadStream", "(K0285)");
    } catch (const std::exception& e) {
        Log(L"(K0286)LHttpFileChannel::DownloadStream", ErrorText(e.what()));
    } catch (...) {
        Log(L"(K0287)LHttpFileChannel::DownloadStream", ErrorText("unkown error"));
    }
    return false;
}

bool LHttpFileChannel::DownloadFile(const AnsiString& remotePath, const AnsiString& localFile) {
    try {
        // The file is opened in create mode and closed by its destructor when this returns or
        // throws.
        LFileStream file{WideString(localFile), kFileModeCreate};
        return DownloadStream(remotePath, file);
    } catch (const std::exception& e) {
        Log(L"(K0278)LHttpFileChannel::DownloadFile", ErrorText(e.what()));
    } catch (...) {
        Log(L"(K0279)LHttpFileChannel::DownloadFile", ErrorText("unkown error"));
    }
    return false;
}

bool LHttpFileChannel::UploadStream(LStream& stream, const AnsiString& remotePath) {
    try {
        // The size is taken before rewinding, and the rewind matters because Transfer::Put reads
        // from the stream's current position.
        const unsigned long long size = stream.Size();
        stream.SetPosition(0);
        Transfer transfer(BuildUrl(m_server, m_port, remotePath), m_timeout);
        switch (transfer.Put(&stream, size)) {
        case Step::kConnect:
            Log(L"(K0290)LHttpFileChannel::UploadStream", "GetHttpConnection() failed with error!");
            return false;
        case Step::kRequest:
            Log(L"(K0291)LHttpFileChannel::UploadStream", "OpenRequest() failed with error!");
            return false;
        case Step::kSend:
            Log(L"(K0292)LHttpFileChannel::UploadStream", "SendRequestEx() failed with error!");
            return false;
        case Step::kStream:
            Log(L"(K0277)LUpLoadFile::Upload", ErrorText(transfer.StreamError().c_str()));
            return false;
        case Step::kEnd:
            Log(L"(K0293)LHttpFileChannel::UploadStream", "EndRequest() failed with error!");
            return false;
        case Step::kStatus:
            Log(L"(K0294)LHttpFileChannel::UploadStream", "QueryInfoStatusCode() failed with error!");
            return false;
        case Step::kDone:
            break;
        }
        return CheckStatus(transfer.Status(), L"(K0295)LHttpFileChannel::UploadStream",
                           L"(K0296)LHttpFileChannel::UploadStream", "");
    } catch (const std::exception& e) {
        Log(L"(K0297)LHttpFileChannel::UploadStream", ErrorText(e.what()));
    } catch (...) {
        Log(L"(K0298)LHttpFileChannel::UploadStream", ErrorText("unkown error"));
    }
    return false;
}

bool LHttpFileChannel::UploadFile(const AnsiString& localFile, const AnsiString& remotePath) {
    try {
        // The file is opened read-shared and closed by its destructor on every exit path.
        LFileStream file{WideString(localFile), kFileModeReadShared};
        return UploadStream(file, remotePath);
    } catch (const std::exception& e) {
        Log(L"(K0288)LHttpFileChannel::UploadFile", ErrorText(e.what()));
    } catch (...) {
        Log(L"(K0289)LHttpFileChannel::UploadFile", ErrorText("unkown error"));
    }
    return false;
}

bool LHttpFileChannel::Echo() {
    try {
        // An empty PUT to "/"; any answer counts as success, since the status is not checked, so a
        // 404 or 500 still returns true.
        Transfer transfer(BuildUrl(m_server, m_port, ""), m_timeout);
        switch (transfer.Put(nullptr, 0)) {
        case Step::kConnect:
            Log(L"(K0273)LHttpFileChannel::Echo", "GetHttpConnection() failed with error!");
            return false;
        case Step::kRequest:
            Log(L"(K0274)LHttpFileChannel::Echo", "OpenRequest() failed with error!");
            return false;
        case Step::kSend:
        case Step::kEnd:
        case Step::kStatus:
        case Step::kStream:
            Log(L"(K0275)LHttpFileChannel::Echo", "SendRequest() failed with error!");
            return false;
        case Step::kDone:
            break;
        }
        return true;
    } catch (const std::exception& e) {
        Log(L"(K0276)LHttpFileChannel::Echo", ErrorText(e.what()));
    } catch (...) {
        Log(L"(K0276)LHttpFileChannel::Echo", ErrorText("unkown error"));
    }
    return false;
}

AnsiString HTTP_ExtToMimeType(AnsiString) {
    return AnsiString();
}

AnsiString HTTP_MimeTypeToExt(AnsiString) {
    return AnsiString();
}
