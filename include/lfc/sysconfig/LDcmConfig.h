// Settings of the suite's four DICOM services (print, query/retrieve, worklist, image store), kept in
// the system configuration under a section named after the service, and the tables of DICOM
// attributes, display formats, film sizes and equipment read from <appdir>/Config/DcmConfig.ini.
//
// A settings record is loaded per instance and belongs to one thread at a time. The tables are read
// once per process, on first use, and are then only read: any thread may use them. A missing
// DcmConfig.ini is logged once per table and gives empty tables; names that are not listed give null
// from the getters. Numbers that do not read as numbers count as 0; a tag is written as the text
// WideString::ToInt reads ("0x00100010" or "1048592").
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/imaging/LDisplayFormat.h"
#include "lfc/imaging/LGeometry2D.h"
#include "lfc/sysconfig/LBaseConfig.h"
#include "lfc/sysconfig/LSysConfig.h"

#include <map>
#include <memory>

// A DICOM attribute tag, group in the high 16 bits and element in the low ones. Any value may be cast
// in; the names are those the services use most.
enum Tag : unsigned int {
    kTagPatientID = 0x00100020,
    kTagPatientName = 0x00100010,
    kTagStudyInstanceUID = 0x0020000D,
    kTagSeriesInstanceUID = 0x0020000E,
    kTagSOPInstanceUID = 0x00080018,
    kTagModality = 0x00080060,
    kTagFilmSizeID = 0x20100050,
    kTagMediumType = 0x20000030,
};

// One syntax of a service: a UID and its name.
struct LFC_API LDcmUI {
    WideString UID;
    WideString Name;
};

// What one print equipment accepts: per tag the allowed values ("Dicom Print\<name>\Tag", values
// "|"-separated; STANDARD and CUSTOM stand for every display format whose name contains the word), and
// per film size the printable area and largest print size ("Dicom Print\<name>\Film Size", values
// "width,height,maxPrintSize").
class LFC_API LDcmPrintParameter {
public:
    LDcmPrintParameter(const LConfig& ini, const WideString& name, const LStringList& formatNames);

    const WideString& Name() const { return m_name; }
    // Null when the tag is not listed. The list lives as long as this object.
    LStringList* GetElements(Tag tag);
    // value as listed for the tag (its listed spelling) when it is allowed, otherwise the first
    // allowed value; empty when the tag lists none.
    WideString GetElementValue(Tag tag, const WideString& value);
    // Zero for a film size that is not listed.
    LFloatPoint GetImageArea(const WideString& filmSize);
    int GetMaxPrintSize(const WideString& filmSize);
    LVector<Tag> Tags() const;

private:
    struct Film {
        LFloatPoint area;
        int maxPrintSize = 0;
    };
    WideString m_name;
    std::map<unsigned int, LStringList> m_elements;
    std::map<WideString, Film> m_films; // by name, any case
};

// The print tables of DcmConfig.ini: "Dicom Print\Display Format" (name = numbers; a name containing
// STANDARD holds "columns,rows", one containing CUSTOM "count|box|box..." as LDisplayFormats reads
// them), "Dicom Print\Film Size" (name = "width,height"), "Dicom Print\Equipment" (Name and FixedZoom,
// "|"-separated) and one LDcmPrintParameter per equipment.
struct LFC_API LDcmPrintTables {
    LStringList FormatNames;
    std::map<WideString, LDisplayFormats> Formats;
    LStringList FilmSizeNames;
    std::map<WideString, LFloatPoint> FilmSizes;
    LStringList EquipmentNames;
    LStringList FixedZoomNames;
    std::map<WideString, std::shared_ptr<LDcmPrintParameter>> Parameters;

    void Load(const LConfig& ini);
};

enum LDcmQueryLevel { dqlPatient, dqlStudy, dqlSeries, dqlImage };
enum LDcmQueryAction { dqaUpdate, dqaDelete };

// What one query equipment may change: for each level and action ("Dicom Query\<name>\Patient\Update"
// ...), the key names and per key a "|"-separated list of tags.
class LFC_API LDcmQueryParameter {
public:
    LDcmQueryParameter(const LConfig& ini, const WideString& name);

    const WideString& Name() const { return m_name; }
    const LStringList& Keys(LDcmQueryLevel level, LDcmQueryAction action) const;
    // Empty when the key is not listed.
    LVector<Tag> Tags(LDcmQueryLevel level, LDcmQueryAction action, const WideString& key) const;

private:
    struct Section {
        LStringList keys;
        std::map<WideString, LVector<Tag>> tags;
    };
    WideString m_name;
    Section m_sections[4][2];
};

// The query tables: "Dicom Query\PATIENT", "\STUDY", "\SERIES", "\IMAGE" (tag = attribute text; the
// first entry of a tag wins), "Dicom Query\TransferSyntax" (its values) and "Dicom Query\Equipment"
// Name with one LDcmQueryParameter per equipment.
struct LFC_API LDcmQueryTables {
    std::map<Tag, WideString> Levels[4]; // by LDcmQueryLevel
    LVector<WideString> TransferSyntaxes;
    LVector<WideString> EquipmentNames;
    std::map<WideString, std::shared_ptr<LDcmQueryParameter>> Parameters;

    void Load(const LConfig& ini);
};

enum LDcmWorklistAction { dwaInsert, dwaUpdate, dwaDelete };

// One worklist equipment: "Dicom Worklist\<name>\Insert", "\Update" and "\Delete", each key with a
// "|"-separated list of values.
class LFC_API LDcmWorklistParameter {
public:
    LDcmWorklistParameter(const LConfig& ini, const WideString& name);

    const WideString& Name() const { return m_name; }
    const LStringList& Keys(LDcmWorklistAction action) const;
    LVector<WideString> Values(LDcmWorklistAction action, const WideString& key) const;

private:
    struct Section {
        LStringList keys;
        std::map<WideString, LVector<WideString>> values;
    };
    WideString m_name;
    Section m_sections[3];
};

// The worklist tables: "Dicom Worklist\Equipment" Name with one LDcmWorklistParameter per equipment,
// and the values of the section "Modality".
struct LFC_API LDcmWorklistTables {
    LVector<WideString> EquipmentNames;
    std::map<WideString, std::shared_ptr<LDcmWorklistParameter>> Parameters;
    LVector<WideString> Modalities;

    void Load(const LConfig& ini);
};

// The settings shared by the four services.
class LFC_API LDcmConfig {
public:
    virtual ~LDcmConfig() = default;

    // Reads the section Section() of the store of root. An IPAddr that is no IPv4 address leaves the
    // current one; one that is neither 127.0.0.1 nor an address of this host is logged (level 1,
    // source Section(), with this host's addresses) and replaced by the first of them, which is
    // written back. "Port" reads with the default 2011.
    virtual void Load(LConfigRootType root);
    virtual void Save(LConfigRootType root);
    // Removes the indexed client keys of every listed client (SYSTEM store).
    virtual void Del();
    virtual WideString Section() const = 0;

    // The client whose ClientAE, upper-cased, equals ae; null when none. Valid until Clients changes.
    LClientInfo* GetClient(const WideString& ae);
    // The first syntax of each list of "<Section()>\AbstractSyntax" and "\TransferSyntax" in
    // DcmConfig.ini (read on first use); null when the list is empty.
    const LDcmUI* GetAbstractSyntax();
    const LDcmUI* GetTransferSyntax();
    int AbstractSyntaxSize();
    int TransferSyntaxSize();
    const LVector<LDcmUI>& AbstractSyntaxes();
    const LVector<LDcmUI>& TransferSyntaxes();

    WideString ProcessId;
    WideString ExeName;
    WideString IPAddr; // first address of this host, else 127.0.0.1
    int Port;
    int TimeOut = 60000;    // milliseconds
    int BufferSize = 32768; // bytes
    WideString AETitle = L"Velmarine";
    int IniProcCount = 5;
    int ProcExistTime = 60;
    int DebugLevel = 0;
    bool IsValidateClient = false;
    bool Visible = false;
    LVector<LClientInfo> Clients; // "ClientSize", "ClientIP" + i, ...

protected:
    LDcmConfig(const WideString& processId, const WideString& exeName, int port);

private:
    void LoadSyntaxes();

    LVector<LDcmUI> m_abstractSyntaxes;
    LVector<LDcmUI> m_transferSyntaxes;
    bool m_syntaxesLoaded = false;
};

// Film printing: section "Dicom Print"; Port 2011.
class LFC_API LDcmPrintConfig : public LDcmConfig {
public:
    LDcmPrintConfig();

    WideString ScriptDirectory;
    WideString ErrorDirectory;
    WideString HistoryDirectory;
    int HistoryNum = 100;
    int HandError = 0;

    // From SYSTEM; empty directories become <appdir>/DCMPrint/Script, /Error and /History, and every
    // directory is created.
    void Load();
    // To SOFTWARE (root 1).
    void Save();
    WideString Section() const override { return L"Dicom Print"; }

    // The process-wide print tables.
    static const LDcmPrintTables& Tables();
    static LStringList* DisplayFormat();
    static LStringList* FilmSize();
    static LStringList* Equipment();
    static LStringList* FixedZoom();
    static LDisplayFormats* GetDisplayFormat(const WideString& name);
    static LFloatPoint* GetFilmSize(const WideString& name);
    static LDcmPrintParameter* GetParameter(const WideString& equipment);
};

// Query/retrieve: section "Dicom Query"; Port 2012.
class LFC_API LDcmQueryConfig : public LDcmConfig {
public:
    LDcmQueryConfig();
    void Load();
    void Save();
    WideString Section() const override { return L"Dicom Query"; }

    const std::map<Tag, WideString>& Patient() const;
    const std::map<Tag, WideString>& Study() const;
    const std::map<Tag, WideString>& Series() const;
    const std::map<Tag, WideString>& Image() const;
    int TSSize() const;

    static const LDcmQueryTables& Tables();
    static LVector<WideString> Equipment();
    static LDcmQueryParameter* GetParameter(const WideString& equipment);
};

// Modality worklist: section "Dicom Worklist"; Port 2010.
class LFC_API LDcmWorklistConfig : public LDcmConfig {
public:
    LDcmWorklistConfig();
    void Load();
    void Save();
    WideString Section() const override { return L"Dicom Worklist"; }

    static const LDcmWorklistTables& Tables();
    static LVector<WideString> Equipment();
    static LDcmWorklistParameter* GetParameter(const WideString& equipment);
};

// Image store: section "Dicom Store"; Port 2011.
class LFC_API LDcmStoreConfig : public LDcmConfig {
public:
    LDcmStoreConfig();
    void Load();
    void Save();
    WideString Section() const override { return L"Dicom Store"; }
};
