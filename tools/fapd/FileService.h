// fapd's handler of file access requests (FapdProtocol.h): it reads, stores, lists and removes files
// of one data directory for the FAP server. Every path a client sends is confined to that directory
// (DataDirectory.h); refusals and failures are logged with the peer's address and the reason.
//
// Threads: the server calls it from every connection's thread at once; the only shared state (the
// series in progress, one per serving thread) is guarded by a lock.
#pragma once

#include "DataDirectory.h"

#include "lfc/fap/LFAPServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lfc::fapd {

// Client-supplied text (paths, command parameters) goes into the log cut to this many characters.
constexpr std::size_t kLoggedClientChars = 256;

class FileService final : public LFAPNotifyEvent {
public:
    // data must outlive the service.
    explicit FileService(const DataDirectory& data);
    ~FileService() override;
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    bool OnReadStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                           LVector<LVariant>& out, LStream*& stream) override;
    void OnReadStreamEnd(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                         LStream* stream) override;
    bool OnWriteStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                            LVector<LVariant>& in, LStream*& stream) override;
    bool OnWriteStreamEnd(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                          LVector<LVariant>& out, LStream* stream) override;
    void OnWriteStreamStop(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                           LStream* stream) override;
    bool OnExecute(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                   LVector<LVariant>& out) override;
    void OnSendCommand(const AnsiString& peer, std::uint32_t threadId, int command,
                       LVector<LVariant>& in) override;
    void OnReadSeriesBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                           LVector<LVariant>& in) override;
    bool OnReadSeriesStream(const AnsiString& peer, std::uint32_t threadId, LVector<LVariant>& out,
                            LStream*& stream) override;
    void OnException(const AnsiString& peer, std::uint32_t threadId) override;

private:
    struct Series;
    using CommandHandler = bool (FileService::*)(const AnsiString& peer,
                                                 const std::vector<std::string>& parts,
                                                 LVector<LVariant>& out);

    bool List(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>& out);
    bool Stat(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>& out);
    bool Delete(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>& out);
    bool MakeDir(const AnsiString& peer, const std::vector<std::string>& parts, LVector<LVariant>& out);

    // The path of the first parameter, split; false (logged) when it is missing or refused.
    bool ClientPath(const AnsiString& peer, const char* what, const LVector<LVariant>& in,
                    std::vector<std::string>& parts, std::string& text);
    void Refuse(const AnsiString& peer, const std::string& what, const std::string& path,
                const std::string& reason);

    // Set in the constructor.
    const DataDirectory& m_data;

    // Guarded by m_seriesLock: the series each serving thread is sending.
    std::mutex m_seriesLock;
    std::map<std::uint32_t, std::shared_ptr<Series>> m_series;
};

} // namespace lfc::fapd
