// Settings records of the suite's services: the server group a storage node replicates to, the
// storage service's settings, a print-preview layout, and small carriers (one server address, one
// DICOM client, a cache location, an image pack). Each record has public fields with fixed defaults;
// Load reads every key through an LConfig with the current field value as the default, Save writes the
// same keys back. Lists are stored as a count key plus one key per element, named by the element key
// with the decimal index appended (Server10, Server11, ...). Plain values: copyable, one thread at a
// time; missing keys take the defaults and nothing is thrown for absent data.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/imaging/LImageUID.h"

class LConfig;
class LStream;

// One server address.
struct LFC_API LServerConfig {
    AnsiString Address;
    int Port = 0;
    bool Flag = false;

    LServerConfig() = default;
    LServerConfig(const WideString& address, int port) : Address(address), Port(port) {}
};

// The address of a file-access server.
struct LFC_API LIFAPClientConfig {
    AnsiString Address;
};

// A cache location.
struct LFC_API LCacheConfig {
    WideString Name;
    WideString Directory;
    WideString Address;
    WideString Reserve;
};

// A set of images of one study handed between services.
struct LFC_API LRISImagePack {
    WideString PatientID;
    WideString AccessionNumber;
    LVector<LImageUID> Images;
};

// One DICOM peer allowed to connect. Two are equal when ClientIP and ClientPort are.
struct LFC_API LClientInfo {
    WideString ClientAE;
    WideString EquipmentType;
    WideString TransferSyntax;
    WideString ClientIP;
    int ClientPort = 0;
    WideString Reserve1;
    WideString Reserve2;

    bool operator==(const LClientInfo& other) const {
        return ClientIP == other.ClientIP && ClientPort == other.ClientPort;
    }
    bool operator!=(const LClientInfo& other) const { return !(*this == other); }
};

// The server group (section "ServerGroup"). Entries read "protocol:host[:more]", e.g. "IFAP:10.0.0.5".
// ServerMode 1 and 2 pair every primary i with secondary i, 3 has one secondary shared by all, 0 none.
// The file-access and synchronisation lists and the backup flag are derived from the entries and this
// host's addresses on first use after a load.
class LFC_API LServersConfig {
public:
    int ServerMode = 0;
    int ServerOnline = 1;
    bool AutoDelete = false;
    LVector<WideString> PrimaryServers;   // "ServerSize", "Server1" + i
    LVector<WideString> SecondaryServers; // "Server2" + i (mode 3: Server20 only)
    LVector<WideString> I3dServers;       // "I3dServerSize", "I3dServer" + i
    LVector<WideString> WebServers;       // "IWebServerSize", "IWebServer" + i

    // Replaces the lists by what the configuration holds (a second Load does not repeat entries).
    void Load(LConfig& config);
    void Save(LConfig& config) const;
    // Through the SYSTEM store (LSysConfig root 0).
    void Load();
    void Save() const;
    // The stream's INI text; stream errors propagate.
    void Load(LStream& stream);
    // Writes the keys as INI text at the stream's position.
    void Save(LStream& stream) const;

    // Primary and secondary entries whose protocol is IFAP (any case).
    LVector<WideString> GetIFAPSvr();
    int IFAPSvrSize();
    // The partners this host synchronises with: the other half of each pair it belongs to.
    LVector<WideString> GetSynchroSvr();
    // True when this host is named by a secondary entry.
    bool IsBackupSvr();

    // Same mode, online value, auto-delete flag and lists.
    bool operator==(const LServersConfig& other) const;
    bool operator!=(const LServersConfig& other) const { return !(*this == other); }
    // Replaces every entry equal to oldEntry (any case) by newEntry, in all four lists.
    void UpdateSvr(const WideString& oldEntry, const WideString& newEntry);

    const WideString& Section() const { return m_section; }

private:
    void Derive();

    WideString m_section = L"ServerGroup";
    // Derived on first use after a load.
    LVector<WideString> m_synchro;
    LVector<WideString> m_ifap;
    bool m_backup = false;
    bool m_derived = false;
};

// The storage protocol service's settings (section "Store Service" of the SYSTEM store).
class LFC_API LStoreConfig {
public:
    WideString ProcessId = L"Velmarin Pacs Protocol PROCESS 1.0";
    WideString ExeName = L"PacsProtocolService.exe";
    int DebugLevel = 0;
    bool ProcessOrThread = true;
    int IniProcCount = 5;
    bool Visible = false;
    WideString IPAddr = L"127.0.0.1";
    int Port = 2012;
    int TimeOut = 60000; // milliseconds
    int StoreMinDiskFreeSize = 1024;
    int ProcExistTime = 360;
    LStringList StoreDirs; // "StoreDirSize", "Dir" + i
    LServersConfig ServerGroup;

    // An IPAddr that is no IPv4 address is logged (source "LStoreConfig Load") and kept. Every listed
    // directory is created; with none listed, <appdir>/Images is taken and created.
    void Load();
    // Own keys and the server group; SaveLocal: own keys only.
    void Save() const;
    void SaveLocal() const;

    const WideString& Section() const { return m_section; }

private:
    void SaveOwn(LConfig& config) const;

    WideString m_section = L"Store Service";
};

// A print-preview layout (section "PrintPreview").
class LFC_API LPrintPreviewConfig {
public:
    WideString FilmSize;
    WideString FilmOrientation;
    WideString DisplayFormat;
    int NumberOfCopies = 0;
    WideString PrintPriority;
    WideString FilmDestination;
    WideString MediumType;
    WideString MagnificationType;
    WideString SmoothingType;
    WideString BorderDensity;
    WideString EmptyImageDensity; // key "EmptyImageDensit"
    WideString PrinterName;
    WideString FixedZoom;
    int PrintSize = 0;
    int ConnectErrorSize = 0;
    int PageSize = 0;
    int TableSize = 0;
    int ImageSize = 0;
    bool PrintNotify = true;
    LVector<WideString> StudyInfo; // "StudySize", "StudyInfo" + i; empty values are dropped
    LVector<LImageUID> ImageUIDs;  // "ImageUIDSize", "ImageUID" + i as study|series|instance
    WideString SenderInfo;         // "|"-separated parts

    void Load(LConfig& config);
    void Save(LConfig& config) const;
    // Through the SOFTWARE store (LSysConfig root 1).
    void Load();
    void Save() const;
    // AdjustDir(dir) + "PrintAttribute.ini": false when the file does not exist (Load) or cannot be
    // written (Save; the failure is logged).
    bool LoadFormFile(const WideString& dir);
    bool SaveToFile(const WideString& dir) const;
    // SenderInfo split at "|".
    LVector<WideString> SenderParts() const;

    const WideString& Section() const { return m_section; }

private:
    WideString m_section = L"PrintPreview";
};
