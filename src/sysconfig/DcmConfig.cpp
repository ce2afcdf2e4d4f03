/*
 * Holds the settings of a family of network service processes: listening address and port,
 * timeouts, process counts and a list of known clients, all under the section Section() names.
 * LDcmConfig does the shared reading and writing through LSysConfig, checking on load that the
 * address belongs to this host. Each of the four subclasses fixes a process id, executable and
 * default port and picks the configuration root it uses; print also keeps working directories.
 * Abstract and transfer syntax lists come from a separate INI file, read once on the first call to
 * any syntax accessor.
 */
#include "lfc/sysconfig/LDcmConfig.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LLogger.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/system/SystemUtil.h"
#include "sysconfig/ConfigLists.h"
#include "sysconfig/DcmTables.h"

#include <algorithm>

namespace {

// Default port for the base Load and for the print and store services; query and worklist use
// their own.
constexpr int kDefaultPort = 2011;

WideString FirstHostAddress() {
    // Falls back to the loopback address when the host name resolves to nothing.
    const LVector<AnsiString> addresses = LSocketHandle::GetHostByName(LSocketHandle::GetHostName());
    return addresses.empty() ? WideString(L"127.0.0.1") : WideString(addresses.front());
}

struct ClientKeys {
    const wchar_t* key;
    WideString LClientInfo::*field;
};

// Text keys of a client, in the order Save writes them (ClientPort goes between TransferSyntax and
// Reserve1).
const ClientKeys kClientTexts[] = {
    {L"ClientIP", &LClientInfo::ClientIP},           {L"ClientAE", &LClientInfo::ClientAE},
    {L"EquipmentType", &LClientInfo::EquipmentType}, {L"TransferSyntax", &LClientInfo::TransferSyntax},
    {L"Reserve1", &LClientInfo::Reserve1},           {L"Reserve2", &LClientInfo::Reserve2},
};

WideString ApplicationSubdirectory(const wchar_t* name) {
    return AdjustDir(ExtractFileDir(GetApplicationFullName())) + name;
}

} // namespace

// The address starts as the host's first resolved address, which Load keeps when the stored entry
// is invalid.
LDcmConfig::LDcmConfig(const WideString& processId, const WideString& exeName, int port)
    : ProcessId(processId), ExeName(exeName), IPAddr(FirstHostAddress()), Port(port) {}

void LDcmConfig::Load(LConfigRootType root) {
    LSysConfig config(root);
    const WideString section = Section();
    const WideString previous = IPAddr;
    IPAddr = config.ReadString(section, L"IPAddr", IPAddr);
    if (!LSocketHandle::IsValidIPAddr(AnsiString(IPAddr))) {
        // An invalid stored address is discarded and the previous value kept.
        IPAddr = previous;
    }
    // A non-loopback address that is not among this host's addresses is logged with the local
    // list, joined by ';'. It is then replaced by the first local address and written back, so
    // Load can change the stored configuration.
    if (IPAddr != L"127.0.0.1") {
        const LVector<AnsiString> local = LSocketHandle::GetHostIPAddr();
        if (std::find(local.begin(), local.end(), AnsiString(IPAddr)) == local.end()) {
            WideString list;
            for (std::size_t i = 0; i < local.size(); ++i) {
                list += (i == 0 ? WideString() : WideString(L";")) + WideString(local[i]);
            }
            LogEvent(kLogWarning, section,
                     L"Not the local IP address configured, please re-set. LocalIP:" + list);
            IPAddr = local.empty() ? WideString(L"127.0.0.1") : WideString(local.front());
            config.WriteString(section, L"IPAddr", IPAddr);
        }
    }
    // Port, DebugLevel, IsValidateClient and Visible default to fixed values rather than current
    // ones; subclasses may re-read Port with their own default.
    Port = config.ReadInteger(section, L"Port", kDefaultPort);
    TimeOut = config.ReadInteger(section, L"TimeOut", TimeOut);
    BufferSize = config.ReadInteger(section, L"BufferSize", BufferSize);
    AETitle = config.ReadString(section, L"AETitle", AETitle);
    IniProcCount = config.ReadInteger(section, L"IniProcCount", IniProcCount);
    ProcExistTime = config.ReadInteger(section, L"ProcExistTime", ProcExistTime);
    DebugLevel = config.ReadInteger(section, L"DebugLevel", 0);
    IsValidateClient = config.ReadBool(section, L"IsValidateClient", false);
    Visible = config.ReadBool(section, L"Visible", false);
    Clients.clear();
    int index = 0;
    // The element value is ignored: index counts the clients read, and each client's keys carry
    // that index, e.g. the second client reads ClientIP1, ClientAE1 and so on through ClientPort1.
    lfc::detail::ReadIndexed(config, section, L"ClientSize", L"ClientIP", [&](const WideString&) {
        LClientInfo client;
        for (const ClientKeys& k : kClientTexts) {
            client.*k.field = config.ReadString(section, WideString(k.key) + index, L"");
        }
        client.ClientPort = config.ReadInteger(section, WideString(L"ClientPort") + index, 0);
        Clients.push_back(client);
        ++index;
    });
}

void LDcmConfig::Save(LConfigRootType root) {
    LSysConfig config(root);
    const WideString section = Section();
    config.WriteString(section, L"IPAddr", IPAddr);
    config.WriteInteger(section, L"Port", Port);
    config.WriteInteger(section, L"TimeOut", TimeOut);
    config.WriteInteger(section, L"BufferSize", BufferSize);
    config.WriteString(section, L"AETitle", AETitle);
    config.WriteInteger(section, L"IniProcCount", IniProcCount);
    config.WriteInteger(section, L"ProcExistTime", ProcExistTime);
    config.WriteInteger(section, L"DebugLevel", DebugLevel);
    config.WriteBool(section, L"IsValidateClient", IsValidateClient);
    config.WriteBool(section, L"Visible", Visible);
    // Keys of clients past the new count are left in place; Del removes those for the current
    // list.
    config.WriteInteger(section, L"ClientSize", static_cast<int>(Clients.size()));
    for (std::size_t i = 0; i < Clients.size(); ++i) {
        const int index = static_cast<int>(i);
        for (const ClientKeys& k : kClientTexts) {
            config.WriteString(section, WideString(k.key) + index, Clients[i].*k.field);
        }
        config.WriteInteger(section, WideString(L"ClientPort") + index, Clients[i].ClientPort);
    }
}

void LDcmConfig::Del() {
    LSysConfig config(crtSystem);
    const WideString section = Section();
    // Deletes the per-client keys for indices 0 to Clients.size()-1 in the system root and leaves
    // ClientSize; call it before shrinking the list to reach the keys being dropped.
    for (std::size_t i = 0; i < Clients.size(); ++i) {
        const int index = static_cast<int>(i);
        for (const ClientKeys& k : kClientTexts) {
            config.DeleteValue(section, WideString(k.key) + index);
        }
        config.DeleteValue(section, WideString(L"ClientPort") + index);
    }
}

LClientInfo* LDcmConfig::GetClient(const WideString& ae) {
    for (LClientInfo& client : Clients) {
        // Only the stored AE is upper-cased, so ae must already be upper-case to match; the
        // returned pointer is into Clients and goes stale when the list changes.
        if (client.ClientAE.UpperCase() == ae) {
            return &client;
        }
    }
    return nullptr;
}

void LDcmConfig::LoadSyntaxes() {
    if (m_syntaxesLoaded) {
        return;
    }
    // The flag is set before the file check, so a missing file is reported once and not looked for
    // again.
    m_syntaxesLoaded = true;
    const WideString file = lfc::detail::DcmConfigFileName();
    if (!FileExists(file)) {
        LogEvent(kLogError, L"DcmConfig::GetDcmSCPConfig", file + L"don't find\uFF1A");
        return;
    }
    const LIniFileConfig ini(file);
    const auto read = [&](const wchar_t* suffix, LVector<LDcmUI>& out) {
        // Each key of Section() plus the suffix becomes one entry pairing the key with its value.
        const WideString section = Section() + suffix;
        LStringList keys;
        ini.ReadSection(section, keys);
        for (int i = 0; i < keys.Count(); ++i) {
            const WideString key = keys.Strings(static_cast<unsigned int>(i));
            out.push_back({key, ini.ReadString(section, key, L"")});
        }
    };
    read(L"\\AbstractSyntax", m_abstractSyntaxes);
    read(L"\\TransferSyntax", m_transferSyntaxes);
}

const LDcmUI* LDcmConfig::GetAbstractSyntax() {
    LoadSyntaxes();
    // Points at the first entry, or null when none were read; it stays valid while the list is
    // unchanged.
    return m_abstractSyntaxes.empty() ? nullptr : &m_abstractSyntaxes.front();
}

const LDcmUI* LDcmConfig::GetTransferSyntax() {
    LoadSyntaxes();
    return m_transferSyntaxes.empty() ? nullptr : &m_transferSyntaxes.front();
}

int LDcmConfig::AbstractSyntaxSize() {
    LoadSyntaxes();
    return static_cast<int>(m_abstractSyntaxes.size());
}

int LDcmConfig::TransferSyntaxSize() {
    LoadSyntaxes();
    return static_cast<int>(m_transferSyntaxes.size());
}

const LVector<LDcmUI>& LDcmConfig::AbstractSyntaxes() {
    LoadSyntaxes();
    return m_abstractSyntaxes;
}

const LVector<LDcmUI>& LDcmConfig::TransferSyntaxes() {
    LoadSyntaxes();
    return m_transferSyntaxes;
}

// ---- the four services

LDcmPrintConfig::LDcmPrintConfig()
    : LDcmConfig(L"Velmarine DicomFilmPrint PROCESS 1.0", L"DicomPrint.exe", kDefaultPort) {}

void LDcmPrintConfig::Load() {
    // The base keys are read first, then the print-only keys from the same system root.
    LDcmConfig::Load(crtSystem);
    LSysConfig config(crtSystem);
    const WideString section = Section();
    ScriptDirectory = config.ReadString(section, L"ScriptDirectory", L"");
    ErrorDirectory = config.ReadString(section, L"ErrorDirectory", L"");
    HistoryDirectory = config.ReadString(section, L"HistoryDirectory", L"");
    HistoryNum = config.ReadInteger(section, L"HistoryNum", 100);
    HandError = config.ReadInteger(section, L"HandError", 0);
    // No drive letters here: the fallbacks lie under the application directory.
    struct Directory {
        WideString* value;
        const wchar_t* fallback;
    } directories[] = {{&ScriptDirectory, L"DCMPrint/Script"},
                       {&ErrorDirectory, L"DCMPrint/Error"},
                       {&HistoryDirectory, L"DCMPrint/History"}};
    for (const Directory& d : directories) {
        // Each directory, configured or fallback, is created before use.
        if (d.value->empty()) {
            *d.value = ApplicationSubdirectory(d.fallback);
        }
        ForceDirectories(*d.value);
    }
}

void LDcmPrintConfig::Save() {
    // Both the base and the print keys are written under the software root.
    LDcmConfig::Save(crtSoftware);
    LSysConfig config(crtSoftware);
    const WideString section = Section();
    config.WriteString(section, L"ScriptDirectory", ScriptDirectory);
    config.WriteString(section, L"ErrorDirectory", ErrorDirectory);
    config.WriteString(section, L"HistoryDirectory", HistoryDirectory);
    config.WriteInteger(section, L"HistoryNum", HistoryNum);
    config.WriteInteger(section, L"HandError", HandError);
}

LDcmQueryConfig::LDcmQueryConfig()
    : LDcmConfig(L"Velmarine Pacs Query PROCESS 1.0", L"QueryService.exe", 2012) {}

void LDcmQueryConfig::Load() {
    LDcmConfig::Load(crtSystem);
    // The base Load defaults Port to kDefaultPort; this re-read gives the query service its own
    // default of 2012 when the key is missing.
    Port = LSysConfig(crtSystem).ReadInteger(Section(), L"Port", 2012);
}

void LDcmQueryConfig::Save() {
    LDcmConfig::Save(crtSystem);
}

LDcmWorklistConfig::LDcmWorklistConfig()
    : LDcmConfig(L"Velmarine Pacs Worklist PROCESS 1.0", L"MWLService.exe", 2010) {}

void LDcmWorklistConfig::Load() {
    LDcmConfig::Load(crtSystem);
    // Same re-read as the query service, with 2010 as the default.
    Port = LSysConfig(crtSystem).ReadInteger(Section(), L"Port", 2010);
}

void LDcmWorklistConfig::Save() {
    LDcmConfig::Save(crtSystem);
}

LDcmStoreConfig::LDcmStoreConfig()
    : LDcmConfig(L"Velmarine ImageStore PROCESS 1.0", L"ImageStoreService.exe", kDefaultPort) {}

void LDcmStoreConfig::Load() {
    LDcmConfig::Load(crtSystem);
}

void LDcmStoreConfig::Save() {
    LDcmConfig::Save(crtSystem);
}
