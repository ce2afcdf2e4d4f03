/*
 * Reads and writes three groups of settings through the LConfig interface: server lists, image
 * store settings and print-preview attributes. Each is backed by a system or software
 * configuration root, and the server and print groups can also use an INI stream or file. Lists
 * use the count-plus-indexed-key layout of ReadIndexed and WriteIndexed, defined here.
 * LServersConfig works out from its entries and this host's addresses which servers are IFAP,
 * which are synchronisation partners and whether this host is a backup, caching the result until
 * Load or UpdateSvr clears m_derived.
 */
#include "lfc/sysconfig/LBaseConfig.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/sysconfig/LSysConfig.h"
#include "lfc/system/SystemUtil.h"
#include "sysconfig/ConfigLists.h"

#include <algorithm>

namespace lfc::detail {

void ReadIndexed(const LConfig& config, const WideString& section, const WideString& countKey,
                 const WideString& elementKey, const std::function<void(const WideString&)>& take) {
    // Example: a count of 3 in a section holding only 2 keys reads elements 0 and 1; each element
    // key has the index appended, so Server1 with 0 gives Server10.
    int count = config.ReadInteger(section, countKey, 0);
    if (count <= 0) {
        return;
    }
    LStringList keys;
    config.ReadSection(section, keys);
    count = std::min(count, keys.Count());
    for (int i = 0; i < count; ++i) {
        take(config.ReadString(section, elementKey + i, L""));
    }
}

void WriteIndexed(LConfig& config, const WideString& section, const WideString& countKey,
                  const WideString& elementKey, const LVector<WideString>& values) {
    // Keys past the new count are not removed; ReadIndexed never reaches them because it stops at
    // the count.
    config.WriteInteger(section, countKey, static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        config.WriteString(section, elementKey + static_cast<int>(i), values[i]);
    }
}

} // namespace lfc::detail

using lfc::detail::ReadIndexed;
using lfc::detail::WriteIndexed;

namespace {

void Append(LVector<WideString>& list, const WideString& value) {
    list.push_back(value);
}

// Modes 1 and 2 pair each primary entry with the secondary entry of the same index.
bool Pairs(int mode) {
    return mode == 1 || mode == 2;
}

LVector<WideString> Split(const WideString& text, wchar_t separator) {
    LVector<WideString> parts;
    text.SeparateText(parts, separator);
    return parts;
}

// Adds the value only when it is not empty.
void AddOnce(LVector<WideString>& list, const WideString& value) {
    if (!value.empty()) {
        list.push_back(value);
    }
}

} // namespace

// ---- LServersConfig

void LServersConfig::Load(LConfig& config) {
    // Clearing the flag makes the next derived-list query recompute from the newly loaded entries;
    // each scalar defaults to its current value.
    m_derived = false;
    ServerMode = config.ReadInteger(m_section, L"ServerMode", ServerMode);
    ServerOnline = config.ReadInteger(m_section, L"ServerOnline", ServerOnline);
    AutoDelete = config.ReadBool(m_section, L"AutoDelete", AutoDelete);
    PrimaryServers.clear();
    SecondaryServers.clear();
    I3dServers.clear();
    WebServers.clear();
    ReadIndexed(config, m_section, L"ServerSize", L"Server1",
                [&](const WideString& v) { Append(PrimaryServers, v); });
    // Secondary entries follow the primary count: modes 1 and 2 read Server2<i> for each primary,
    // mode 3 reads one Server20 when there is any primary, and other modes read none.
    const int count = static_cast<int>(PrimaryServers.size());
    if (Pairs(ServerMode)) {
        for (int i = 0; i < count; ++i) {
            SecondaryServers.push_back(config.ReadString(m_section, WideString(L"Server2") + i, L""));
        }
    } else if (ServerMode == 3 && count > 0) {
        SecondaryServers.push_back(config.ReadString(m_section, L"Server20", L""));
    }
    ReadIndexed(config, m_section, L"I3dServerSize", L"I3dServer",
                [&](const WideString& v) { Append(I3dServers, v); });
    ReadIndexed(config, m_section, L"IWebServerSize", L"IWebServer",
                [&](const WideString& v) { Append(WebServers, v); });
}

void LServersConfig::Save(LConfig& config) const {
    config.WriteInteger(m_section, L"ServerMode", ServerMode);
    config.WriteInteger(m_section, L"ServerOnline", ServerOnline);
    config.WriteBool(m_section, L"AutoDelete", AutoDelete);
    WriteIndexed(config, m_section, L"ServerSize", L"Server1", PrimaryServers);
    if (Pairs(ServerMode)) {
        for (std::size_t i = 0; i < PrimaryServers.size(); ++i) {
            // Primaries beyond the secondary list get an empty Server2 entry, so the pairing keeps
            // its indices.
            config.WriteString(m_section, WideString(L"Server2") + static_cast<int>(i),
                               i < SecondaryServers.size() ? SecondaryServers[i] : WideString());
        }
    } else if (ServerMode == 3 && !SecondaryServers.empty()) {
        config.WriteString(m_section, L"Server20", SecondaryServers[0]);
    }
    WriteIndexed(config, m_section, L"I3dServerSize", L"I3dServer", I3dServers);
    WriteIndexed(config, m_section, L"IWebServerSize", L"IWebServer", WebServers);
}

void LServersConfig::Load() {
    LSysConfig config(crtSystem);
    Load(config);
}

void LServersConfig::Save() const {
    LSysConfig config(crtSystem);
    Save(config);
}

void LServersConfig::Load(LStream& stream) {
    LIniFileConfig ini(stream);
    Load(ini);
}

void LServersConfig::Save(LStream& stream) const {
    LIniFileConfig ini;
    Save(ini);
    // The INI is filled in memory and then written to the stream.
    ini.SaveToStream(stream, true);
    ini.SetModified(false);
}

void LServersConfig::Derive() {
    // Results stay cached until Load or UpdateSvr clears the flag, so host addresses are looked up
    // again only after such a change.
    if (m_derived) {
        return;
    }
    m_synchro.clear();
    m_ifap.clear();
    m_backup = false;
    LVector<WideString> local;
    for (const AnsiString& address : LSocketHandle::GetHostIPAddr()) {
        local.push_back(WideString(address));
    }
    // The loopback address always counts as local, alongside the host's own addresses.
    local.push_back(L"127.0.0.1");
    const auto isLocal = [&](const WideString& host) {
        return std::find(local.begin(), local.end(), host) != local.end();
    };
    const auto secondary = [&](std::size_t i) {
        return i < SecondaryServers.size() ? SecondaryServers[i] : WideString();
    };
    for (std::size_t i = 0; i < PrimaryServers.size(); ++i) {
        const LVector<WideString> parts = Split(PrimaryServers[i], L':');
        if (parts.size() < 2) {
            continue;
        }
        if (parts[0].UpperCase() == L"IFAP") {
            m_ifap.push_back(PrimaryServers[i]);
        }
        if (isLocal(parts[1])) {
            // A local primary syncs with its own secondary in modes 1 and 2, or with the single
            // secondary in mode 3.
            if (Pairs(ServerMode)) {
                AddOnce(m_synchro, secondary(i));
            } else if (ServerMode == 3) {
                AddOnce(m_synchro, secondary(0));
            }
        }
    }
    for (std::size_t i = 0; i < SecondaryServers.size(); ++i) {
        const LVector<WideString> parts = Split(SecondaryServers[i], L':');
        if (parts.size() < 2) {
            continue;
        }
        if (parts[0].UpperCase() == L"IFAP") {
            m_ifap.push_back(SecondaryServers[i]);
        }
        // Any local secondary marks this host as backup; in modes 1 and 2 its paired primary
        // becomes a sync partner.
        if (isLocal(parts[1])) {
            m_backup = true;
            if (Pairs(ServerMode) && i < PrimaryServers.size()) {
                AddOnce(m_synchro, PrimaryServers[i]);
            }
        }
    }
    m_derived = true;
}

LVector<WideString> LServersConfig::GetIFAPSvr() {
    Derive();
    return m_ifap;
}

int LServersConfig::IFAPSvrSize() {
    Derive();
    return static_cast<int>(m_ifap.size());
}

LVector<WideString> LServersConfig::GetSynchroSvr() {
    Derive();
    return m_synchro;
}

bool LServersConfig::IsBackupSvr() {
    Derive();
    return m_backup;
}

bool LServersConfig::operator==(const LServersConfig& other) const {
    // Any exception from the comparisons is logged and reported as unequal.
    try {
        return ServerMode == other.ServerMode && ServerOnline == other.ServerOnline &&
               AutoDelete == other.AutoDelete && PrimaryServers == other.PrimaryServers &&
               SecondaryServers == other.SecondaryServers && I3dServers == other.I3dServers &&
               WebServers == other.WebServers;
    } catch (...) {
        LogEvent(kLogError, L"LServersConfig::==", L"LServersConfig::== error !");
        return false;
    }
}

void LServersConfig::UpdateSvr(const WideString& oldEntry, const WideString& newEntry) {
    for (LVector<WideString>* list : {&PrimaryServers, &SecondaryServers, &I3dServers, &WebServers}) {
        // Every exact match in all four lists is replaced, and the derived lists are marked stale.
        std::replace(list->begin(), list->end(), oldEntry, newEntry);
    }
    m_derived = false;
}

// ---- LStoreConfig

void LStoreConfig::Load() {
    LSysConfig config(crtSystem);
    ProcessOrThread = config.ReadBool(m_section, L"ProcessOrThread", ProcessOrThread);
    IniProcCount = config.ReadInteger(m_section, L"IniProcCount", IniProcCount);
    Visible = config.ReadBool(m_section, L"Visible", Visible);
    DebugLevel = config.ReadInteger(m_section, L"DebugLevel", DebugLevel);
    IPAddr = config.ReadString(m_section, L"IPAddr", L"127.0.0.1");
    if (!LSocketHandle::IsValidIPAddr(AnsiString(IPAddr))) {
        LogEvent(kLogError, L"LStoreConfig Load", IPAddr + L" is Unvalidity!");
    }
    Port = config.ReadInteger(m_section, L"Port", Port);
    TimeOut = config.ReadInteger(m_section, L"TimeOut", TimeOut);
    ProcExistTime = config.ReadInteger(m_section, L"ProcExistTime", ProcExistTime);
    StoreMinDiskFreeSize = config.ReadInteger(m_section, L"StoreMinDiskFreeSize", StoreMinDiskFreeSize);
    StoreDirs.Clear();
    // Directories are trimmed, empty ones dropped, and each kept one is created on disk as it is
    // read.
    ReadIndexed(config, m_section, L"StoreDirSize", L"Dir", [&](const WideString& value) {
        const WideString dir = value.Trim();
        if (!dir.empty()) {
            StoreDirs.Add(dir);
            ForceDirectories(dir);
        }
    });
    if (StoreDirs.Count() == 0) {
        // No drive letters here: the images go under the application directory.
        const WideString dir = AdjustDir(ExtractFileDir(GetApplicationFullName())) + L"Images";
        StoreDirs.Add(dir);
        ForceDirectories(dir);
    }
    // The server group is loaded from the same configuration object.
    ServerGroup.Load(config);
}

// Writes only this object's own keys; Save adds the server group, while SaveLocal leaves the
// stored server keys untouched.
void LStoreConfig::SaveOwn(LConfig& config) const {
    config.WriteBool(m_section, L"ProcessOrThread", ProcessOrThread);
    config.WriteInteger(m_section, L"IniProcCount", IniProcCount);
    config.WriteBool(m_section, L"Visible", Visible);
    config.WriteInteger(m_section, L"DebugLevel", DebugLevel);
    config.WriteString(m_section, L"IPAddr", IPAddr);
    config.WriteInteger(m_section, L"Port", Port);
    config.WriteInteger(m_section, L"TimeOut", TimeOut);
    config.WriteInteger(m_section, L"ProcExistTime", ProcExistTime);
    config.WriteInteger(m_section, L"StoreMinDiskFreeSize", StoreMinDiskFreeSize);
    LVector<WideString> dirs;
    for (int i = 0; i < StoreDirs.Count(); ++i) {
        dirs.push_back(StoreDirs.Strings(static_cast<unsigned int>(i)));
    }
    WriteIndexed(config, m_section, L"StoreDirSize", L"Dir", dirs);
}

void LStoreConfig::Save() const {
    LSysConfig config(crtSystem);
    SaveOwn(config);
    ServerGroup.Save(config);
}

void LStoreConfig::SaveLocal() const {
    LSysConfig config(crtSystem);
    SaveOwn(config);
}

// ---- LPrintPreviewConfig

namespace {

// Each row ties a key name to a member pointer; Load and Save walk the same tables, so a new field
// needs only a new row to be read and written under one name.
struct TextKey {
    const wchar_t* key;
    WideString LPrintPreviewConfig::*field;
};
struct IntKey {
    const wchar_t* key;
    int LPrintPreviewConfig::*field;
};

const TextKey kTextKeys[] = {
    {L"FilmSize", &LPrintPreviewConfig::FilmSize},
    {L"FilmOrientation", &LPrintPreviewConfig::FilmOrientation},
    {L"DisplayFormat", &LPrintPreviewConfig::DisplayFormat},
    {L"PrintPriority", &LPrintPreviewConfig::PrintPriority},
    {L"FilmDestination", &LPrintPreviewConfig::FilmDestination},
    {L"MediumType", &LPrintPreviewConfig::MediumType},
    {L"MagnificationType", &LPrintPreviewConfig::MagnificationType},
    {L"SmoothingType", &LPrintPreviewConfig::SmoothingType},
    {L"BorderDensity", &LPrintPreviewConfig::BorderDensity},
    {L"EmptyImageDensit", &LPrintPreviewConfig::EmptyImageDensity},
    {L"PrinterName", &LPrintPreviewConfig::PrinterName},
    {L"FixedZoom", &LPrintPreviewConfig::FixedZoom},
    {L"SenderInfo", &LPrintPreviewConfig::SenderInfo},
};
const IntKey kIntKeys[] = {
    {L"NumberOfCopies", &LPrintPreviewConfig::NumberOfCopies},
    {L"PrintSize", &LPrintPreviewConfig::PrintSize},
    {L"ConnectErrorSize", &LPrintPreviewConfig::ConnectErrorSize},
    {L"PageSize", &LPrintPreviewConfig::PageSize},
    {L"TableSize", &LPrintPreviewConfig::TableSize},
    {L"ImageSize", &LPrintPreviewConfig::ImageSize},
};

WideString PrintAttributeFile(const WideString& dir) {
    return AdjustDir(dir) + L"PrintAttribute.ini";
}

} // namespace

void LPrintPreviewConfig::Load(LConfig& config) {
    for (const TextKey& k : kTextKeys) {
        // Each read defaults to the field's current value, so missing keys keep what the object
        // held.
        this->*k.field = config.ReadString(m_section, k.key, this->*k.field);
    }
    for (const IntKey& k : kIntKeys) {
        this->*k.field = config.ReadInteger(m_section, k.key, this->*k.field);
    }
    PrintNotify = config.ReadBool(m_section, L"PrintNotify", PrintNotify);
    StudyInfo.clear();
    ReadIndexed(config, m_section, L"StudySize", L"StudyInfo",
                [&](const WideString& value) { AddOnce(StudyInfo, value.Trim()); });
    ImageUIDs.clear();
    ReadIndexed(config, m_section, L"ImageUIDSize", L"ImageUID", [&](const WideString& value) {
        const LVector<WideString> parts = Split(value, L'|');
        // An entry is study|series|instance; one with fewer than three parts or an empty part is
        // dropped, and parts past the third are ignored.
        if (parts.size() >= 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty()) {
            ImageUIDs.emplace_back(AnsiString(parts[0]), AnsiString(parts[1]), AnsiString(parts[2]));
        }
    });
}

void LPrintPreviewConfig::Save(LConfig& config) const {
    for (const TextKey& k : kTextKeys) {
        config.WriteString(m_section, k.key, this->*k.field);
    }
    for (const IntKey& k : kIntKeys) {
        config.WriteInteger(m_section, k.key, this->*k.field);
    }
    config.WriteBool(m_section, L"PrintNotify", PrintNotify);
    WriteIndexed(config, m_section, L"StudySize", L"StudyInfo", StudyInfo);
    LVector<WideString> uids;
    for (const LImageUID& uid : ImageUIDs) {
        // Joins the three UIDs with '|' in the form Load splits.
        uids.push_back(WideString(uid.studyUID + "|" + uid.seriesUID + "|" + uid.instanceUID));
    }
    WriteIndexed(config, m_section, L"ImageUIDSize", L"ImageUID", uids);
}

void LPrintPreviewConfig::Load() {
    // Print-preview settings use the software root, while the server and store settings above use
    // the system root.
    LSysConfig config(crtSoftware);
    Load(config);
}

void LPrintPreviewConfig::Save() const {
    LSysConfig config(crtSoftware);
    Save(config);
}

bool LPrintPreviewConfig::LoadFormFile(const WideString& dir) {
    const WideString file = PrintAttributeFile(dir);
    // A missing file returns false and leaves the fields unchanged.
    if (!FileExists(file)) {
        return false;
    }
    LIniFileConfig ini(file);
    Load(ini);
    return true;
}

bool LPrintPreviewConfig::SaveToFile(const WideString& dir) const {
    LIniFileConfig ini;
    Save(ini);
    try {
        // Failures while writing are logged and reported as false instead of thrown.
        ini.SaveToFile(PrintAttributeFile(dir));
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        return false;
    }
    return true;
}

LVector<WideString> LPrintPreviewConfig::SenderParts() const {
    return Split(SenderInfo, L'|');
}
