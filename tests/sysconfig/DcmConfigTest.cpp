/*
 * Tests for the DICOM service configurations and the tables they share. Per-service settings come
 * from Common/SYSTEM.ini in the AppDirTest directory; the tests check default ports, address
 * validation, client lists and client deletion. The static tables of print formats, film sizes,
 * equipment and query or worklist parameters come from Config/DcmConfig.ini. UseSample copies a
 * complete sample there, while other tests leave the file missing or write a damaged one.
 * AppDirTest resets the DCM tables around each test, so every test sees tables loaded from its own
 * file.
 */
#include "lfc/sysconfig/LDcmConfig.h"

#include "lfc/net/LSocketHandle.h"
#include "support/LogCapture.h"
#include "sysconfig/AppDirFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lfc::test::LogCapture;

namespace {

// Gathers a list's strings into a vector; a null list gives an empty vector, which the tests use
// for lookups that find nothing.
std::vector<std::wstring> Names(const LStringList* list) {
    std::vector<std::wstring> names;
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
        names.push_back(list->Strings(static_cast<unsigned int>(i)));
    }
    return names;
}

std::vector<std::wstring> Plain(const LVector<WideString>& list) {
    return std::vector<std::wstring>(list.begin(), list.end());
}

class DcmConfigTest : public lfc::test::AppDirTest {
protected:
    // Copies the sample DcmConfig.ini from the test data directory into Config, creating that
    // directory first since copy_file does not.
    void UseSample() {
        fs::create_directories(m_app / "Config");
        fs::copy_file(fs::path(LFC_TEST_DATA_DIR) / "DcmConfig.ini", m_app / "Config/DcmConfig.ini");
    }
};

// One service under test: a trace name, the config object and the port it must have by default.
struct Service {
    const char* name;
    std::unique_ptr<LDcmConfig> config;
    int defaultPort;
};

// Builds the four service configs; print and store share 2011 as their expected default.
std::vector<Service> Services() {
    std::vector<Service> services;
    services.push_back({"print", std::make_unique<LDcmPrintConfig>(), 2011});
    services.push_back({"query", std::make_unique<LDcmQueryConfig>(), 2012});
    services.push_back({"worklist", std::make_unique<LDcmWorklistConfig>(), 2010});
    services.push_back({"store", std::make_unique<LDcmStoreConfig>(), 2011});
    return services;
}

// Calls Load through the concrete type; anything that is not print, query or worklist is treated
// as a store config, which covers every object Services builds.
void LoadService(LDcmConfig& config) {
    if (auto* print = dynamic_cast<LDcmPrintConfig*>(&config)) {
        print->Load();
    } else if (auto* query = dynamic_cast<LDcmQueryConfig*>(&config)) {
        query->Load();
    } else if (auto* worklist = dynamic_cast<LDcmWorklistConfig*>(&config)) {
        worklist->Load();
    } else {
        static_cast<LDcmStoreConfig&>(config).Load();
    }
}

TEST_F(DcmConfigTest, DefaultPortsAndPrintDirectories) {
    Put("Common/SYSTEM.ini", "[Dicom Print]\r\nIPAddr=127.0.0.1\r\n[Dicom Query]\r\nIPAddr=127.0.0.1\r\n"
                             "[Dicom Worklist]\r\nIPAddr=127.0.0.1\r\n[Dicom Store]\r\nIPAddr=127.0.0.1\r\n");
    for (Service& s : Services()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.config->Port, s.defaultPort);
        s.config->Port = 1; // the key's default is the service's port, not the field
        LoadService(*s.config);
        EXPECT_EQ(s.config->Port, s.defaultPort);
        EXPECT_EQ(s.config->IPAddr, WideString(L"127.0.0.1"));
        EXPECT_EQ(s.config->AETitle, WideString(L"Velmarine"));
        EXPECT_EQ(s.config->BufferSize, 32768);
    }
    // Loading the print config above created these three directories under the application
    // directory.
    for (const char* dir : {"DCMPrint/Script", "DCMPrint/Error", "DCMPrint/History"}) {
        SCOPED_TRACE(dir);
        EXPECT_TRUE(fs::is_directory(m_app / dir));
    }
    LDcmPrintConfig print;
    print.Load();
    EXPECT_EQ(static_cast<std::wstring>(print.ScriptDirectory), m_app.WidePathOf("DCMPrint/Script"));
    EXPECT_EQ(print.HistoryNum, 100);
}

TEST_F(DcmConfigTest, AnAddressNotOfThisHostIsReplacedAndWrittenBack) {
    const LVector<AnsiString> local = LSocketHandle::GetHostIPAddr();
    const WideString first = local.empty() ? WideString(L"127.0.0.1") : WideString(local.front());
    WideString joined;
    for (std::size_t i = 0; i < local.size(); ++i) {
        joined += (i == 0 ? WideString() : WideString(L";")) + WideString(local[i]);
    }
    Put("Common/SYSTEM.ini",
        "[Dicom Store]\r\nIPAddr=10.255.255.1\r\n[Dicom Query]\r\nIPAddr=no address\r\n");
    LogCapture capture;
    LDcmStoreConfig store;
    store.Load();
    // The foreign address is replaced by the first local one, logged once as a warning and written
    // back to the Dicom Store section of SYSTEM.ini.
    EXPECT_EQ(store.IPAddr, first);
    const auto records = capture.From(L"Dicom Store");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kLogWarning);
    EXPECT_EQ(static_cast<std::wstring>(records[0].message),
              L"Not the local IP address configured, please re-set. LocalIP:" + joined);
    EXPECT_EQ(LSysConfig(crtSystem).ReadString(L"Dicom Store", L"IPAddr", L""), first);

    LDcmQueryConfig query;
    query.IPAddr = L"127.0.0.1";
    query.Load(); // not an address: the previous value stays
    EXPECT_EQ(query.IPAddr, WideString(L"127.0.0.1"));
    // No warning either, since the configured value is dropped rather than replaced.
    EXPECT_TRUE(capture.From(L"Dicom Query").empty());
}

TEST_F(DcmConfigTest, ClientsLoadSaveAndDelete) {
    // Two clients: the second has no IP and a non-numeric port but keeps its transfer syntax.
    Put("Common/SYSTEM.ini", "[Dicom Query]\r\nIPAddr=127.0.0.1\r\nClientSize=2\r\nClientAE0=store_scu\r\n"
                             "ClientIP0=10.0.0.1\r\nClientPort0=104\r\nClientAE1=VIEWER\r\nClientPort1=x\r\n"
                             "TransferSyntax1=1.2.840.10008.1.2\r\n");
    LDcmQueryConfig query;
    query.Load();
    ASSERT_EQ(query.Clients.size(), 2u);
    EXPECT_EQ(query.Clients[0].ClientPort, 104);
    EXPECT_EQ(query.Clients[1].ClientPort, 0); // malformed
    // GetClient matches AE titles regardless of case and returns null for an unknown title.
    ASSERT_NE(query.GetClient(L"STORE_SCU"), nullptr);
    EXPECT_EQ(query.GetClient(L"STORE_SCU")->ClientIP, WideString(L"10.0.0.1"));
    EXPECT_EQ(query.GetClient(L"NOBODY"), nullptr);

    // Save writes the changed port and the transfer syntax, and a fresh object loaded afterwards
    // reads both back.
    query.Clients[1].ClientPort = 11112;
    query.Save();
    LDcmQueryConfig again;
    again.Load();
    ASSERT_EQ(again.Clients.size(), 2u);
    EXPECT_EQ(again.Clients[1].ClientPort, 11112);
    EXPECT_EQ(again.Clients[1].TransferSyntax, WideString(L"1.2.840.10008.1.2"));

    // Del removes every Client-prefixed key of the section; only ClientSize may remain, as checked
    // key by key.
    again.Del();
    LStringList keys;
    LSysConfig(crtSystem).ReadSection(L"Dicom Query", keys);
    for (int i = 0; i < keys.Count(); ++i) {
        const WideString key = keys[i];
        SCOPED_TRACE(key.ToUtf8());
        EXPECT_FALSE(key.Left(6) == WideString(L"Client") && key != L"ClientSize");
    }
}

TEST_F(DcmConfigTest, TablesOfTheSampleFile) {
    UseSample();
    LogCapture capture;
    // With the complete sample the print tables hold six display formats. Display-format and
    // film-size lookups ignore case, and an unknown format gives null.
    EXPECT_EQ(Names(LDcmPrintConfig::DisplayFormat()).size(), 6u);
    ASSERT_NE(LDcmPrintConfig::GetDisplayFormat(L"standard\\3,4"), nullptr);
    EXPECT_EQ(LDcmPrintConfig::GetDisplayFormat(L"STANDARD\\3,4")->count, 12);
    ASSERT_NE(LDcmPrintConfig::GetDisplayFormat(L"CUSTOM\\2"), nullptr);
    EXPECT_EQ(LDcmPrintConfig::GetDisplayFormat(L"CUSTOM\\2")->formats.size(), 3u);
    EXPECT_EQ(LDcmPrintConfig::GetDisplayFormat(L"ROW\\2"), nullptr);
    ASSERT_NE(LDcmPrintConfig::GetFilmSize(L"14INX17IN"), nullptr);
    EXPECT_FLOAT_EQ(LDcmPrintConfig::GetFilmSize(L"a4")->y, 11.69f);
    EXPECT_EQ(Names(LDcmPrintConfig::Equipment()), (std::vector<std::wstring>{L"DRYVIEW", L"LASERJET"}));
    EXPECT_EQ(Names(LDcmPrintConfig::FixedZoom()), (std::vector<std::wstring>{L"FIT", L"100%", L"200%"}));

    // Equipment names are looked up regardless of case too. Each parameter lists the display
    // formats allowed for it, and the LASERJET one lists only four standard layouts.
    LDcmPrintParameter* dry = LDcmPrintConfig::GetParameter(L"dryview");
    ASSERT_NE(dry, nullptr);
    EXPECT_EQ(Names(dry->GetElements(static_cast<Tag>(0x20100010))).size(), 6u); // STANDARD and CUSTOM
    EXPECT_EQ(
        Names(LDcmPrintConfig::GetParameter(L"LASERJET")->GetElements(static_cast<Tag>(0x20100010))),
        (std::vector<std::wstring>{L"STANDARD\\1,1", L"STANDARD\\1,2", L"STANDARD\\2,2", L"STANDARD\\3,4"}));
    // GetElementValue maps a value to its configured display text, ignoring the value's case, and
    // gives an empty string for a tag the parameter has no table for; GetMaxPrintSize gives 0 for
    // a film with no entry.
    EXPECT_EQ(dry->GetElementValue(kTagMediumType, L"paper"), WideString(L"PAPER"));
    EXPECT_EQ(static_cast<std::wstring>(dry->GetElementValue(kTagMediumType, L"GLASS")), L"BLUE FILM");
    EXPECT_EQ(dry->GetElementValue(kTagPatientName, L"x"), WideString());
    EXPECT_FLOAT_EQ(dry->GetImageArea(L"14INX17IN").x, 13.8f);
    EXPECT_EQ(dry->GetMaxPrintSize(L"14INX17IN"), 4096);
    EXPECT_EQ(dry->GetMaxPrintSize(L"A4"), 0);
    EXPECT_EQ(LDcmPrintConfig::GetParameter(L"NONE"), nullptr);

    // Query tables: four patient keys, the series keys and three transfer syntaxes; Tags selects
    // tags by level, action and group name.
    LDcmQueryConfig query;
    EXPECT_EQ(query.Patient().size(), 4u);
    EXPECT_EQ(query.Patient().at(kTagPatientName), WideString(L"PatientName"));
    EXPECT_EQ(query.Series().at(kTagModality), WideString(L"Modality"));
    EXPECT_EQ(query.TSSize(), 3);
    EXPECT_EQ(Plain(LDcmQueryConfig::Equipment()), std::vector<std::wstring>{L"ARCHIVE"});
    LDcmQueryParameter* archive = LDcmQueryConfig::GetParameter(L"archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->Tags(dqlPatient, dqaUpdate, L"Demographics").size(), 3u);
    EXPECT_EQ(archive->Tags(dqlImage, dqaDelete, L"Image"), LVector<Tag>{kTagSOPInstanceUID});

    EXPECT_EQ(Plain(LDcmWorklistConfig::Equipment()), std::vector<std::wstring>{L"CT-ROOM1"});
    ASSERT_NE(LDcmWorklistConfig::GetParameter(L"CT-ROOM1"), nullptr);
    EXPECT_EQ(LDcmWorklistConfig::GetParameter(L"CT-ROOM1")->Values(dwaInsert, L"Procedure").size(), 2u);
    EXPECT_EQ(Plain(LDcmWorklistConfig::Tables().Modalities),
              (std::vector<std::wstring>{L"CT", L"MR", L"CR", L"DX", L"US"}));

    // A print config instance reads its syntaxes from the same file: two abstract syntaxes and a
    // transfer syntax with UID and name.
    LDcmPrintConfig print;
    EXPECT_EQ(print.AbstractSyntaxSize(), 2);
    ASSERT_NE(print.GetTransferSyntax(), nullptr);
    EXPECT_EQ(print.GetTransferSyntax()->UID, WideString(L"1.2.840.10008.1.2"));
    EXPECT_EQ(print.GetTransferSyntax()->Name, WideString(L"Implicit VR Little Endian"));
    // A complete file produces no log record at all.
    EXPECT_TRUE(capture.Records().empty());
}

TEST_F(DcmConfigTest, AMissingFileIsLoggedOncePerTable) {
    LogCapture capture;
    // The expected message: the file's path followed by the fixed text the loaders log.
    const std::wstring expected = m_app.WidePathOf("Config/DcmConfig.ini") + L"don't find\uFF1A";
    // Two rounds of lookups: every table is tried again but must log only once, so exactly one
    // record per source is expected below.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(Names(LDcmPrintConfig::Equipment()).empty());
        EXPECT_EQ(LDcmPrintConfig::GetParameter(L"DRYVIEW"), nullptr);
        EXPECT_TRUE(LDcmQueryConfig::Equipment().empty());
        EXPECT_TRUE(LDcmWorklistConfig::Equipment().empty());
    }
    // An instance with no file has no abstract syntax and no transfer syntaxes.
    LDcmStoreConfig store;
    EXPECT_EQ(store.GetAbstractSyntax(), nullptr);
    EXPECT_EQ(store.TransferSyntaxSize(), 0);
    for (const wchar_t* source : {L"DcmPrintConfig::GetDcmPrintConfig", L"DcmConfig::GetDcmQueryConfig",
                                  L"DcmConfig::GetDcmWorklistConfig", L"DcmConfig::GetDcmSCPConfig"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(source)));
        EXPECT_EQ(capture.Count(source, expected), 1);
    }
}

TEST_F(DcmConfigTest, ADamagedFileGivesWhatItHolds) {
    // Damaged entries: an empty and a non-numeric display format, and a malformed custom format.
    // Film sizes have too few or non-numeric numbers, and one key is repeated in another case.
    // There is a duplicated and blank equipment name, patient keys in hex, decimal and non-numeric
    // form, and empty equipment sections.
    Put("Config/DcmConfig.ini",
        "[Dicom Print\\Display Format]\r\nSTANDARD\\2,2=\r\nSTANDARD\\x=abc,def\r\n"
        "CUSTOM\\9=xyz|1,2|\r\n[Dicom Print\\Film Size]\r\nBAD=abc\r\nHALF=14\r\n"
        "14INX17IN=14,17\r\n14inx17in=1,1\r\n[Dicom Print\\Equipment]\r\nName=GHOST||GHOST\r\n"
        "[Dicom Query\\PATIENT]\r\n0x00100010=First\r\n1048592=Second\r\njunk=Zero\r\n"
        "[Dicom Query\\Equipment]\r\nName=\r\n[Dicom Worklist\\Equipment]\r\n");
    LogCapture capture;
    // All three display-format keys are listed even when their values cannot be parsed; such
    // entries get a count of 0 or no formats.
    EXPECT_EQ(Names(LDcmPrintConfig::DisplayFormat()).size(), 3u);
    ASSERT_NE(LDcmPrintConfig::GetDisplayFormat(L"STANDARD\\2,2"), nullptr);
    EXPECT_EQ(LDcmPrintConfig::GetDisplayFormat(L"STANDARD\\2,2")->count, 0);
    EXPECT_EQ(LDcmPrintConfig::GetDisplayFormat(L"CUSTOM\\9")->formats.size(), 0u);
    struct Film {
        const wchar_t* name;
        float x;
        float y;
    } films[] = {{L"BAD", 0, 0}, {L"HALF", 14, 0}, {L"14INX17IN", 14, 17}};
    // Unparsable numbers read as 0, so HALF keeps its one number; the later '14inx17in' key does
    // not replace the first 14,17.
    for (const Film& f : films) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(f.name)));
        ASSERT_NE(LDcmPrintConfig::GetFilmSize(f.name), nullptr);
        EXPECT_FLOAT_EQ(LDcmPrintConfig::GetFilmSize(f.name)->x, f.x);
        EXPECT_FLOAT_EQ(LDcmPrintConfig::GetFilmSize(f.name)->y, f.y);
    }
    // The empty name between the bars and the repeated GHOST are dropped, leaving one equipment
    // whose parameter has no element lists.
    EXPECT_EQ(Names(LDcmPrintConfig::Equipment()), std::vector<std::wstring>{L"GHOST"});
    ASSERT_NE(LDcmPrintConfig::GetParameter(L"GHOST"), nullptr);
    EXPECT_EQ(LDcmPrintConfig::GetParameter(L"GHOST")->GetElements(kTagFilmSizeID), nullptr);
    EXPECT_TRUE(Names(LDcmPrintConfig::FixedZoom()).empty());

    LDcmQueryConfig query;
    // The hex and decimal keys name the same tag and the first value, 'First', is kept; 'junk'
    // reads as tag 0, so two entries remain.
    EXPECT_EQ(query.Patient().size(), 2u);
    EXPECT_EQ(query.Patient().at(kTagPatientName), WideString(L"First"));
    EXPECT_EQ(query.Patient().at(static_cast<Tag>(0)), WideString(L"Zero"));
    EXPECT_TRUE(query.Study().empty());
    EXPECT_EQ(query.TSSize(), 0);
    EXPECT_TRUE(LDcmQueryConfig::Equipment().empty());
    EXPECT_TRUE(LDcmWorklistConfig::Equipment().empty());
    EXPECT_TRUE(LDcmWorklistConfig::Tables().Modalities.empty());
    // A damaged but present file logs nothing; only a missing file is reported.
    EXPECT_TRUE(capture.Records().empty());
}

} // namespace
