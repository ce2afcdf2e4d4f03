/*
 * Maps imaging enums to and from their display or DICOM text, and provides cached string lists for
 * choice controls. Most conversions are one linear scan of a code table. ValueToText returns the
 * text of the first row holding a value, and TextToValue returns the value of the first row whose
 * text matches without regard to case. Each falls back to a fixed result when no row matches.
 * Rotation text is built and parsed by hand, because it is a number followed by a degree sign
 * rather than a table entry.
 */
#include "lfc/imaging/LImageTypes.h"

#include <cstddef>
#include <cstring>

#include "lfc/core/CodePage.h"
#include "lfc/core/LStringList.h"

namespace {

// Lengths must match first; then each pair of characters is compared after folding a to z onto A
// to Z, so "r/cc" equals "R/CC" while non-ASCII letters compare exactly.
bool SameText(const AnsiString& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// One row of a code table.
template <typename T>
struct Row {
    T value;
    const char* text;
};

// The first match wins, so when two rows share a value the earlier row's text is returned; a value
// found in no row gives `otherwise`.
template <typename T, std::size_t N>
AnsiString ValueToText(const Row<T> (&table)[N], T value, const char* otherwise) {
    for (const Row<T>& row : table) {
        if (row.value == value) {
            return AnsiString(row.text);
        }
    }
    return AnsiString(otherwise);
}

// Leading or trailing spaces make the text match no row, so such input yields `otherwise`.
template <typename T, std::size_t N>
T TextToValue(const Row<T> (&table)[N], const AnsiString& text, T otherwise) {
    for (const Row<T>& row : table) {
        if (SameText(text, row.text)) {
            return row.value;
        }
    }
    return otherwise;
}

const Row<LFlipType> kFlipTexts[] = {
    {kFlipHorizontal, "L/R"},
    {kFlipVertical, "T/B"},
};

const Row<LOrientationType> kOrientationTexts[] = {
    {kOrientHead, "H"}, {kOrientFoot, "F"},     {kOrientRight, "R"},
    {kOrientLeft, "L"}, {kOrientAnterior, "A"}, {kOrientPosterior, "P"},
};

const Row<LMammographyType> kMammographyTexts[] = {
    {kMammoRightCC, "R/CC"},  {kMammoLeftCC, "L/CC"},  {kMammoRightMLO, "R/MLO"},
    {kMammoLeftMLO, "L/MLO"}, {kMammoRightML, "R/ML"}, {kMammoLeftML, "L/ML"},
};

// DICOM Modality defined terms, in the order of their values; DR shares DX's value.
const Row<MODALITY> kModalities[] = {
    {kModalityCR, "CR"},
    {kModalityCT, "CT"},
    {kModalityMR, "MR"},
    {kModalityNM, "NM"},
    {kModalityUS, "US"},
    {kModalityOT, "OT"},
    {kModalityBI, "BI"},
    {kModalityCD, "CD"},
    {kModalityDD, "DD"},
    {kModalityDG, "DG"},
    {kModalityES, "ES"},
    {kModalityLS, "LS"},
    {kModalityMA, "MA"},
    {kModalityMS, "MS"},
    {kModalityPT, "PT"},
    {kModalityRG, "RG"},
    {kModalityST, "ST"},
    {kModalityTG, "TG"},
    {kModalityXA, "XA"},
    {kModalityRF, "RF"},
    {kModalityRTIMAGE, "RTIMAGE"},
    {kModalityRTDOSE, "RTDOSE"},
    {kModalityRTSTRUCT, "RTSTRUCT"},
    {kModalityRTPLAN, "RTPLAN"},
    {kModalityRTRECORD, "RTRECORD"},
    {kModalityHC, "HC"},
    {kModalityDX, "DX"},
    {kModalityDR, "DR"},
    {kModalityMG, "MG"},
    {kModalityIO, "IO"},
    {kModalityPX, "PX"},
    {kModalityGM, "GM"},
    {kModalitySM, "SM"},
    {kModalityXC, "XC"},
    {kModalityPR, "PR"},
    {kModalityAU, "AU"},
    {kModalityECG, "ECG"},
    {kModalityEPS, "EPS"},
    {kModalityHD, "HD"},
    {kModalitySR, "SR"},
    {kModalityIVUS, "IVUS"},
    {kModalityDS, "DS"},
    {kModalityCF, "CF"},
    {kModalityDF, "DF"},
    {kModalityVF, "VF"},
    {kModalityAS, "AS"},
    {kModalityCS, "CS"},
    {kModalityEC, "EC"},
    {kModalityLP, "LP"},
    {kModalityFA, "FA"},
    {kModalityCP, "CP"},
    {kModalityDM, "DM"},
    {kModalityFS, "FS"},
};
// Adding or removing a modality row stops compilation until this count is changed to match.
static_assert(sizeof(kModalities) / sizeof(kModalities[0]) == 53, "the modality table has 53 rows");

// Image storage SOP classes and the modality of their images.
const Row<MODALITY> kStorageClasses[] = {
    {kModalityCR, "1.2.840.10008.5.1.4.1.1.1"},      {kModalityCT, "1.2.840.10008.5.1.4.1.1.2"},
    {kModalityMR, "1.2.840.10008.5.1.4.1.1.4"},      {kModalityNM, "1.2.840.10008.5.1.4.1.1.5"},
    {kModalityUS, "1.2.840.10008.5.1.4.1.1.6"},      {kModalityUS, "1.2.840.10008.5.1.4.1.1.6.1"},
    {kModalityES, "1.2.840.10008.5.1.4.1.1.77.1.1"}, {kModalityES, "1.2.840.10008.5.1.4.1.1.77.1.1.1"},
    {kModalityXA, "1.2.840.10008.5.1.4.1.1.12.1"},   {kModalityXA, "1.2.840.10008.5.1.4.1.1.12.1.1"},
    {kModalityRF, "1.2.840.10008.5.1.4.1.1.12.2"},   {kModalityDX, "1.2.840.10008.5.1.4.1.1.1.1"},
    {kModalityDX, "1.2.840.10008.5.1.4.1.1.1.1.1"},  {kModalityMG, "1.2.840.10008.5.1.4.1.1.1.2"},
    {kModalityMG, "1.2.840.10008.5.1.4.1.1.1.2.1"},  {kModalityIO, "1.2.840.10008.5.1.4.1.1.1.3"},
    {kModalityIO, "1.2.840.10008.5.1.4.1.1.1.3.1"},
};

// Byte sizes indexed by the LIpMemoryFormat value; GetMemoryFormatSize checks the index against
// these seven entries.
const int kMemoryFormatSizes[] = {1, 2, 2, 4, 4, 8, 8};

// Scanned by RotationTypeToStr and StrToRotationType, which treat each enumerator's numeric value
// as its angle in degrees.
const LRotationType kRotations[] = {kRotate0, kRotate90, kRotate180, kRotate270};

} // namespace

// A flip value with no row, kFlipNone among them, gives the text "NULL" rather than an empty
// string.
AnsiString FlipTypeToStr(LFlipType flip) {
    return ValueToText(kFlipTexts, flip, "NULL");
}

// Any text other than the two codes gives kFlipNone, so "NULL" from FlipTypeToStr maps back to
// kFlipNone.
LFlipType StrToFlipType(const AnsiString& text) {
    return TextToValue(kFlipTexts, text, kFlipNone);
}

// Indices 0 to 2 are cast straight to the enum, so a list index is the enum value; any other
// index, negative ones included, gives kFlipNone.
LFlipType GetFlipType(int i) {
    return i >= 0 && i < 3 ? static_cast<LFlipType>(i) : kFlipNone;
}

// The list is built on the first call, with the language guaranteeing that a function-local static
// is initialised exactly once, and every caller gets the same object. Entries come from indices 0
// to 2 through FlipTypeToStr, so an index whose value has no table row reads "NULL".
LStringList* GetFlipTypeStrList() {
    static LStringList* const list = [] {
        auto* l = new LStringList();
        for (int i = 0; i < 3; ++i) {
            l->Add(WideString(FlipTypeToStr(GetFlipType(i))));
        }
        return l;
    }();
    return list;
}

// 1, 2 and 3 map to the quarter turns; every other index, negative or above 3, maps to kRotate0.
// This matches the four entries of GetRotationTypeStrList.
LRotationType GetRotationType(int i) {
    switch (i) {
    case 1:
        return kRotate90;
    case 2:
        return kRotate180;
    case 3:
        return kRotate270;
    default:
        return kRotate0;
    }
}

// A rotation that is not in kRotations prints as 0. The degree sign is converted to the ANSI code
// page through EncodeCodePage.
AnsiString RotationTypeToStr(LRotationType rotation) {
    int degrees = 0;
    for (LRotationType r : kRotations) {
        if (r == rotation) {
            degrees = r;
        }
    }
    // The degree sign is kept as a character and encoded where it is emitted.
    return AnsiString(degrees) + AnsiString(lfc::EncodeCodePage(std::wstring(1, L'\u00B0')));
}

// Leading spaces and tabs are skipped, then up to four digits are read and anything after them is
// ignored, so " 90°" reads as 90. A fifth digit, as in "12345", no digits at all, or a number that
// is not one of the four angles ("45") each give kRotate0. The four-digit cap also keeps `value`
// from overflowing.
LRotationType StrToRotationType(const AnsiString& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        return kRotate0; // more digits than any angle has
    }
    for (LRotationType r : kRotations) {
        if (value == r) {
            return r;
        }
    }
    return kRotate0;
}

// Uses the same index order as GetRotationType, so list position i corresponds to
// GetRotationType(i).
LStringList* GetRotationTypeStrList() {
    static LStringList* const list = [] {
        auto* l = new LStringList();
        for (int i = 0; i < 4; ++i) {
            // Wide text, so the list reads the same whatever the ANSI code page.
            l->Add(WideString(AnsiString(static_cast<int>(GetRotationType(i)))) + WideString(L"\u00B0"));
        }
        return l;
    }();
    return list;
}

AnsiString OrientationTypeToStr(LOrientationType orientation) {
    return ValueToText(kOrientationTexts, orientation, "");
}

LOrientationType StrToOrientationType(const AnsiString& text) {
    return TextToValue(kOrientationTexts, text, kOrientNone);
}

AnsiString MammographyTypeToStr(LMammographyType view) {
    return ValueToText(kMammographyTexts, view, "");
}

LMammographyType StrToMammographyType(const AnsiString& text) {
    return TextToValue(kMammographyTexts, text, kMammoNone);
}

// Codes that share a value print as the earlier row, so kModalityDR, having DX's value, prints
// "DX"; a value with no row prints "SC".
AnsiString ModalityToStr(MODALITY modality) {
    return ValueToText(kModalities, modality, "SC");
}

// "dr" and "DR" both give DX's value, because the two rows share it; unknown codes give
// kModalityUnknown.
MODALITY StrToModality(const AnsiString& code) {
    return TextToValue(kModalities, code, kModalityUnknown);
}

// Only an exact UID matches, so one with extra components or surrounding spaces gives
// kModalityUnknown; several storage classes map to the same modality.
MODALITY SOPClassUIDToModality(const AnsiString& uid) {
    return TextToValue(kStorageClasses, uid, kModalityUnknown);
}

int GetMemoryFormatSize(LIpMemoryFormat format) {
    const int i = static_cast<int>(format);
    // Formats outside the table, negative ones included, report size 0 instead of reading past the
    // array.
    if (i < 0 || i >= static_cast<int>(sizeof(kMemoryFormatSizes) / sizeof(kMemoryFormatSizes[0]))) {
        return 0;
    }
    return kMemoryFormatSizes[i];
}
