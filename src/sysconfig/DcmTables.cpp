/*
 * Reads DcmConfig.ini into three cached sets of tables (print, query and worklist), each built
 * once per process on first use and kept until ResetDcmTables drops it. LoadOnce locks a holder
 * for the requested table type, creates the tables and calls their Load with an LIniFileConfig
 * over the file. If the file is missing, it logs an error and publishes empty tables, and it does
 * not try again. Each Load walks ini sections through ForEachKey. For every name listed under an
 * Equipment key, it builds a shared parameter object that reads that equipment's own sections. The
 * config accessors return pointers and references into these cached tables.
 */
#include "sysconfig/DcmTables.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LLogger.h"
#include "lfc/sysconfig/LDcmConfig.h"
#include "lfc/system/SystemUtil.h"

#include <mutex>

namespace {

// Returns the pieces that SeparateText yields. Callers that must ignore empty pieces test for them
// themselves.
LVector<WideString> Split(const WideString& text, wchar_t separator) {
    LVector<WideString> parts;
    text.SeparateText(parts, separator);
    return parts;
}

// The key names of section, in the order ReadSection gives them.
LStringList KeysOf(const LConfig& ini, const WideString& section) {
    LStringList keys;
    ini.ReadSection(section, keys);
    return keys;
}

// Calls take(key, value) for each key of section, in ReadSection order, with an empty default
// value. That order decides which entry wins wherever a later step keeps only the first of two
// duplicates.
template <typename F>
void ForEachKey(const LConfig& ini, const WideString& section, F take) {
    const LStringList keys = KeysOf(ini, section);
    for (int i = 0; i < keys.Count(); ++i) {
        const WideString key = keys.Strings(static_cast<unsigned int>(i));
        take(key, ini.ReadString(section, key, L""));
    }
}

// Parses a '|' list of numbers into tags and skips blank pieces. For example, "16|32| " gives the
// tags 16 and 32. Each number passes through unsigned int before becoming a Tag.
LVector<Tag> TagsOf(const WideString& text) {
    LVector<Tag> tags;
    for (const WideString& part : Split(text, L'|')) {
        if (!part.Trim().empty()) {
            tags.push_back(static_cast<Tag>(static_cast<unsigned int>(part.ToInt())));
        }
    }
    return tags;
}

// Returns a pointer to the map's value for name, or null. The pointer stays valid as long as that
// map entry exists.
template <typename T>
T* Find(std::map<WideString, T>& map, const WideString& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

// Indexed by the level loop in LDcmQueryParameter, while Keys and Tags index the same sections
// with level & 3. The order here and the LDcmQueryLevel values must therefore agree.
const WideString kLevelNames[4] = {L"\\Patient", L"\\Study", L"\\Series", L"\\Image"};
// The top-level section per level that LDcmQueryTables::Load reads into Levels[level].
const WideString kLevelSections[4] = {L"Dicom Query\\PATIENT", L"Dicom Query\\STUDY", L"Dicom Query\\SERIES",
                                      L"Dicom Query\\IMAGE"};
// Indexed by action & 1 in LDcmQueryParameter.
const WideString kQueryActions[2] = {L"\\Update", L"\\Delete"};
// Indexed by action % 3 in LDcmWorklistParameter.
const WideString kWorklistActions[3] = {L"\\Insert", L"\\Update", L"\\Delete"};

// One set of tables, read from the file on first use.
template <typename Tables>
struct Once {
    // Serialises the first load and every later lookup of tables. The lock is not held while
    // callers use the returned reference.
    std::mutex lock;
    std::unique_ptr<Tables> tables; // guarded by lock; never replaced once set, except by a reset
};

template <typename Tables>
Once<Tables>& TheOnce() {
    // Each Tables type gets its own holder, because every instantiation of this template has its
    // own static.
    static Once<Tables>* once = new Once<Tables>; // never destroyed: used from static destructors too
    return *once;
}

// Returns the cached tables and builds them under the holder's lock on the first call. Concurrent
// first callers wait, so Load runs once per holder until a reset. The source argument only labels
// the error log entry.
template <typename Tables>
const Tables& LoadOnce(const wchar_t* source) {
    Once<Tables>& once = TheOnce<Tables>();
    std::lock_guard<std::mutex> guard(once.lock);
    if (!once.tables) {
        // The tables are published only after Load returns. If Load throws, once.tables stays null
        // and the next call tries again.
        auto tables = std::make_unique<Tables>();
        const WideString file = lfc::detail::DcmConfigFileName();
        if (!FileExists(file)) {
            // A missing file still publishes empty tables, so later calls return them without
            // looking for the file again.
            LogEvent(kLogError, source, file + L"don't find\uFF1A");
        } else {
            tables->Load(LIniFileConfig(file));
        }
        once.tables = std::move(tables);
    }
    return *once.tables;
}

} // namespace

namespace lfc::detail {

// The file under the Config folder of the running program's directory.
WideString DcmConfigFileName() {
    return ExtractFileDir(GetApplicationFullName()) + L"/Config/DcmConfig.ini";
}

// Deletes each cached set in place, while the holders themselves survive. The next Tables() call
// of each kind therefore reads the file again, and earlier references point at freed objects.
void ResetDcmTables() {
    TheOnce<LDcmPrintTables>().tables.reset();
    TheOnce<LDcmQueryTables>().tables.reset();
    TheOnce<LDcmWorklistTables>().tables.reset();
}

} // namespace lfc::detail

// ---- print

LDcmPrintParameter::LDcmPrintParameter(const LConfig& ini, const WideString& name,
                                       const LStringList& formatNames)
    : m_name(name) {
    // Reads "Dicom Print\<name>\Tag". Each key is a numeric tag and each value a '|' list. The
    // words STANDARD or CUSTOM, in any case, expand to every display format name that contains the
    // word, ignoring case. Other pieces are kept untrimmed. For example, with formats
    // "Standard\1,1" and "Custom\2", the value "standard|X" gives "Standard\1,1" and "X".
    ForEachKey(ini, L"Dicom Print\\" + name + L"\\Tag", [&](const WideString& key, const WideString& value) {
        const auto tag = static_cast<unsigned int>(key.ToInt());
        // Keys that parse to the same number, such as "16" and "016", share one list, and only the
        // first in ReadSection order fills it.
        if (m_elements.count(tag) != 0) {
            return; // the first entry of a tag wins
        }
        LStringList& elements = m_elements[tag];
        for (const WideString& element : Split(value, L'|')) {
            const WideString word = element.Trim().UpperCase();
            if (word == L"STANDARD" || word == L"CUSTOM") {
                for (int i = 0; i < formatNames.Count(); ++i) {
                    const WideString format = formatNames.Strings(static_cast<unsigned int>(i));
                    if (format.UpperCase().ContainsStr(word)) {
                        elements.Add(format);
                    }
                }
            } else if (!element.empty()) {
                elements.Add(element);
            }
        }
    });
    // Reads "<name>\Film Size" values of the form "width,height,maxPrintSize", with missing parts
    // as 0. For example, "14,17" gives area (14,17) and size 0. For a repeated key, emplace keeps
    // the first entry.
    ForEachKey(ini, L"Dicom Print\\" + name + L"\\Film Size",
               [&](const WideString& key, const WideString& value) {
                   const LVector<WideString> parts = Split(value, L',');
                   Film film;
                   film.area = LFloatPoint(parts.size() > 0 ? static_cast<float>(parts[0].ToDouble()) : 0.0f,
                                           parts.size() > 1 ? static_cast<float>(parts[1].ToDouble()) : 0.0f);
                   film.maxPrintSize = parts.size() > 2 ? parts[2].ToInt() : 0;
                   m_films.emplace(key, film);
               });
}

// Returns null when the tag has no list. The pointer refers into m_elements and lives as long as
// this parameter.
LStringList* LDcmPrintParameter::GetElements(Tag tag) {
    const auto it = m_elements.find(tag);
    return it == m_elements.end() ? nullptr : &it->second;
}

// Returns value itself when the list contains it, otherwise the first element, and empty when
// there is no list. For example, with the list "A","B", the value "B" gives "B" and "C" gives "A".
WideString LDcmPrintParameter::GetElementValue(Tag tag, const WideString& value) {
    const LStringList* elements = GetElements(tag);
    if (elements == nullptr || elements->Count() == 0) {
        return WideString();
    }
    const int index = elements->IndexOf(value);
    return elements->Strings(static_cast<unsigned int>(index < 0 ? 0 : index));
}

// Returns a zero point for an unknown film size.
LFloatPoint LDcmPrintParameter::GetImageArea(const WideString& filmSize) {
    const Film* film = Find(m_films, filmSize);
    return film == nullptr ? LFloatPoint() : film->area;
}

// Returns 0 for an unknown film size.
int LDcmPrintParameter::GetMaxPrintSize(const WideString& filmSize) {
    const Film* film = Find(m_films, filmSize);
    return film == nullptr ? 0 : film->maxPrintSize;
}

// Returns one entry per distinct tag number read, in m_elements' iteration order.
LVector<Tag> LDcmPrintParameter::Tags() const {
    LVector<Tag> tags;
    for (const auto& entry : m_elements) {
        tags.push_back(static_cast<Tag>(entry.first));
    }
    return tags;
}

// Display formats must be read before the equipment, because each LDcmPrintParameter expands
// STANDARD and CUSTOM against FormatNames. A repeated equipment name is built only once, and empty
// FixedZoom pieces are dropped.
void LDcmPrintTables::Load(const LConfig& ini) {
    ForEachKey(ini, L"Dicom Print\\Display Format", [&](const WideString& key, const WideString& value) {
        LDisplayFormats format;
        format.Load(AnsiString(key), AnsiString(value));
        FormatNames.Add(key);
        Formats.emplace(key, format);
    });
    // Values have the form "width,height", and missing parts become 0. For example, "8" gives
    // (8,0).
    ForEachKey(ini, L"Dicom Print\\Film Size", [&](const WideString& key, const WideString& value) {
        const LVector<WideString> parts = Split(value, L',');
        FilmSizeNames.Add(key);
        FilmSizes.emplace(key,
                          LFloatPoint(parts.size() > 0 ? static_cast<float>(parts[0].ToDouble()) : 0.0f,
                                      parts.size() > 1 ? static_cast<float>(parts[1].ToDouble()) : 0.0f));
    });
    const WideString equipment = L"Dicom Print\\Equipment";
    for (const WideString& name : Split(ini.ReadString(equipment, L"Name", L""), L'|')) {
        if (!name.empty() && Parameters.find(name) == Parameters.end()) {
            EquipmentNames.Add(name);
            Parameters.emplace(name, std::make_shared<LDcmPrintParameter>(ini, name, FormatNames));
        }
    }
    for (const WideString& zoom : Split(ini.ReadString(equipment, L"FixedZoom", L""), L'|')) {
        if (!zoom.empty()) {
            FixedZoomNames.Add(zoom);
        }
    }
}

// ---- query

LDcmQueryParameter::LDcmQueryParameter(const LConfig& ini, const WideString& name) : m_name(name) {
    // Reads eight sections, one per level and action. For example, "Dicom Query\CT\Study\Delete"
    // becomes m_sections[1][1] when Study is level 1. Each key maps to a tag list, and keys keeps
    // the read order.
    for (int level = 0; level < 4; ++level) {
        for (int action = 0; action < 2; ++action) {
            Section& section = m_sections[level][action];
            ForEachKey(ini, L"Dicom Query\\" + name + kLevelNames[level] + kQueryActions[action],
                       [&](const WideString& key, const WideString& value) {
                           section.keys.Add(key);
                           section.tags.emplace(key, TagsOf(value));
                       });
        }
    }
}

// The masks keep the indices inside the 4×2 array for any input, so an out-of-range value reads
// another section. For example, level 5 reads level 1.
const LStringList& LDcmQueryParameter::Keys(LDcmQueryLevel level, LDcmQueryAction action) const {
    return m_sections[level & 3][action & 1].keys;
}

// Returns a copy of the tag list, or an empty list when key is not in that section.
LVector<Tag> LDcmQueryParameter::Tags(LDcmQueryLevel level, LDcmQueryAction action,
                                      const WideString& key) const {
    const auto& tags = m_sections[level & 3][action & 1].tags;
    const auto it = tags.find(key);
    return it == tags.end() ? LVector<Tag>() : it->second;
}

// Each key's number becomes the tag, with the value as its text, and emplace keeps the first of
// repeated tags. Transfer syntaxes keep only the values, in key order.
void LDcmQueryTables::Load(const LConfig& ini) {
    for (int level = 0; level < 4; ++level) {
        ForEachKey(ini, kLevelSections[level], [&](const WideString& key, const WideString& value) {
            Levels[level].emplace(static_cast<Tag>(static_cast<unsigned int>(key.ToInt())), value);
        });
    }
    ForEachKey(ini, L"Dicom Query\\TransferSyntax",
               [&](const WideString&, const WideString& value) { TransferSyntaxes.push_back(value); });
    for (const WideString& name : Split(ini.ReadString(L"Dicom Query\\Equipment", L"Name", L""), L'|')) {
        if (!name.empty() && Parameters.find(name) == Parameters.end()) {
            EquipmentNames.push_back(name);
            Parameters.emplace(name, std::make_shared<LDcmQueryParameter>(ini, name));
        }
    }
}

// ---- worklist

LDcmWorklistParameter::LDcmWorklistParameter(const LConfig& ini, const WideString& name) : m_name(name) {
    // Reads the Insert, Update and Delete sections of the equipment. Values are split on '|'
    // without trimming or dropping empty pieces.
    for (int action = 0; action < 3; ++action) {
        Section& section = m_sections[action];
        ForEachKey(ini, L"Dicom Worklist\\" + name + kWorklistActions[action],
                   [&](const WideString& key, const WideString& value) {
                       section.keys.Add(key);
                       section.values.emplace(key, Split(value, L'|'));
                   });
    }
}

const LStringList& LDcmWorklistParameter::Keys(LDcmWorklistAction action) const {
    // The modulo keeps the index in range. For example, action 4 reads section 1.
    return m_sections[static_cast<unsigned int>(action) % 3].keys;
}

// Returns a copy, or an empty list when key is absent.
LVector<WideString> LDcmWorklistParameter::Values(LDcmWorklistAction action, const WideString& key) const {
    const auto& values = m_sections[static_cast<unsigned int>(action) % 3].values;
    const auto it = values.find(key);
    return it == values.end() ? LVector<WideString>() : it->second;
}

void LDcmWorklistTables::Load(const LConfig& ini) {
    for (const WideString& name : Split(ini.ReadString(L"Dicom Worklist\\Equipment", L"Name", L""), L'|')) {
        if (!name.empty() && Parameters.find(name) == Parameters.end()) {
            EquipmentNames.push_back(name);
            Parameters.emplace(name, std::make_shared<LDcmWorklistParameter>(ini, name));
        }
    }
    // Modalities keep only the values, in key order.
    ForEachKey(ini, L"Modality",
               [&](const WideString&, const WideString& value) { Modalities.push_back(value); });
}

// ---- the process-wide tables

const LDcmPrintTables& LDcmPrintConfig::Tables() {
    return LoadOnce<LDcmPrintTables>(L"DcmPrintConfig::GetDcmPrintConfig");
}

namespace {

// Casts away const so that the LDcmPrintConfig accessors can hand out mutable pointers into the
// cached tables. Writes through them change the one copy that every caller sees.
LDcmPrintTables& PrintTables() {
    return const_cast<LDcmPrintTables&>(LDcmPrintConfig::Tables());
}

} // namespace

// The pointer stays valid until ResetDcmTables.
LStringList* LDcmPrintConfig::DisplayFormat() {
    return &PrintTables().FormatNames;
}

LStringList* LDcmPrintConfig::FilmSize() {
    return &PrintTables().FilmSizeNames;
}

LStringList* LDcmPrintConfig::Equipment() {
    return &PrintTables().EquipmentNames;
}

LStringList* LDcmPrintConfig::FixedZoom() {
    return &PrintTables().FixedZoomNames;
}

LDisplayFormats* LDcmPrintConfig::GetDisplayFormat(const WideString& name) {
    return Find(PrintTables().Formats, name);
}

LFloatPoint* LDcmPrintConfig::GetFilmSize(const WideString& name) {
    return Find(PrintTables().FilmSizes, name);
}

LDcmPrintParameter* LDcmPrintConfig::GetParameter(const WideString& equipment) {
    auto* found = Find(PrintTables().Parameters, equipment);
    return found == nullptr ? nullptr : found->get();
}

const LDcmQueryTables& LDcmQueryConfig::Tables() {
    return LoadOnce<LDcmQueryTables>(L"DcmConfig::GetDcmQueryConfig");
}

// Patient, Study, Series and Image each go through Tables(), and so through the holder's lock, on
// every call.
const std::map<Tag, WideString>& LDcmQueryConfig::Patient() const {
    return Tables().Levels[dqlPatient];
}

const std::map<Tag, WideString>& LDcmQueryConfig::Study() const {
    return Tables().Levels[dqlStudy];
}

const std::map<Tag, WideString>& LDcmQueryConfig::Series() const {
    return Tables().Levels[dqlSeries];
}

const std::map<Tag, WideString>& LDcmQueryConfig::Image() const {
    return Tables().Levels[dqlImage];
}

// Only the count of TransferSyntax entries is exposed here.
int LDcmQueryConfig::TSSize() const {
    return static_cast<int>(Tables().TransferSyntaxes.size());
}

// Returns a copy of the name list.
LVector<WideString> LDcmQueryConfig::Equipment() {
    return Tables().EquipmentNames;
}

// Returns null for an unknown equipment name. The object stays owned by the cached tables.
LDcmQueryParameter* LDcmQueryConfig::GetParameter(const WideString& equipment) {
    auto& parameters = const_cast<LDcmQueryTables&>(Tables()).Parameters;
    auto* found = Find(parameters, equipment);
    return found == nullptr ? nullptr : found->get();
}

const LDcmWorklistTables& LDcmWorklistConfig::Tables() {
    return LoadOnce<LDcmWorklistTables>(L"DcmConfig::GetDcmWorklistConfig");
}

LVector<WideString> LDcmWorklistConfig::Equipment() {
    return Tables().EquipmentNames;
}

LDcmWorklistParameter* LDcmWorklistConfig::GetParameter(const WideString& equipment) {
    auto& parameters = const_cast<LDcmWorklistTables&>(Tables()).Parameters;
    auto* found = Find(parameters, equipment);
    return found == nullptr ? nullptr : found->get();
}
