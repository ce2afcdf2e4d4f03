// The imaging services' shared vocabulary: flip, rotation, patient orientation and mammography view
// codes with their texts, display position codes, DICOM modality codes, the mapping from storage SOP
// classes to modalities, and the sample sizes of pixel memory formats.
//
// All functions are thread-safe and never throw except std::bad_alloc. Texts are 8-bit text in the
// ANSI code page; text-to-value functions compare without regard to ASCII letter case. The enumerations
// are int-based: any int converts to them, and a value outside the listed ones is treated as unknown.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

class LStringList;

enum LFlipType : int {
    kFlipNone = 0,
    kFlipHorizontal = 1, // "L/R": left and right exchanged
    kFlipVertical = 2,   // "T/B": top and bottom exchanged
};

// The values are the angles themselves (degrees, clockwise on the screen).
enum LRotationType : int {
    kRotate0 = 0,
    kRotate90 = 90,
    kRotate180 = 180,
    kRotate270 = 270,
};

// Patient direction letters.
enum LOrientationType : int {
    kOrientHead = 0,      // "H"
    kOrientFoot = 1,      // "F"
    kOrientRight = 2,     // "R"
    kOrientLeft = 3,      // "L"
    kOrientAnterior = 4,  // "A"
    kOrientPosterior = 5, // "P"
    kOrientNone = 6,      // ""
};

enum LMammographyType : int {
    kMammoRightCC = 0,  // "R/CC"
    kMammoLeftCC = 1,   // "L/CC"
    kMammoRightMLO = 2, // "R/MLO"
    kMammoLeftMLO = 3,  // "L/MLO"
    kMammoRightML = 4,  // "R/ML"
    kMammoLeftML = 5,   // "L/ML"
    kMammoNone = 6,     // ""
};

// Where something sits on a displayed image: a corner, numbered clockwise from the top left, so that a
// quarter turn clockwise adds one (mod 4). Flips and rotations map these codes like points.
enum LPositionType : int {
    kPositionNone = 0,
    kPositionTopLeft = 1,
    kPositionTopRight = 2,
    kPositionBottomRight = 3,
    kPositionBottomLeft = 4,
};

// Pixel sample layouts; GetMemoryFormatSize gives their sizes in bytes.
enum LIpMemoryFormat : int {
    kIpMemoryByte = 0,   // 1 byte
    kIpMemoryShort = 1,  // 2 bytes, signed
    kIpMemoryWord = 2,   // 2 bytes, unsigned
    kIpMemoryLong = 3,   // 4 bytes, integer
    kIpMemoryFloat = 4,  // 4 bytes, floating point
    kIpMemoryDouble = 5, // 8 bytes, floating point
    kIpMemoryInt64 = 6,  // 8 bytes, integer
};

// DICOM Modality codes. kModalityDR is a second code for the value of DX. kModalityUnknown is what the
// lookups return when nothing matches.
enum MODALITY : int {
    kModalityCR = 0,
    kModalityCT = 1,
    kModalityMR = 2,
    kModalityNM = 3,
    kModalityUS = 4,
    kModalityOT = 5,
    kModalityBI = 6,
    kModalityCD = 7,
    kModalityDD = 8,
    kModalityDG = 9,
    kModalityES = 10,
    kModalityLS = 11,
    kModalityMA = 12,
    kModalityMS = 13,
    kModalityPT = 14,
    kModalityRG = 15,
    kModalityST = 16,
    kModalityTG = 17,
    kModalityXA = 18,
    kModalityRF = 19,
    kModalityRTIMAGE = 20,
    kModalityRTDOSE = 21,
    kModalityRTSTRUCT = 22,
    kModalityRTPLAN = 23,
    kModalityRTRECORD = 24,
    kModalityHC = 25,
    kModalityDX = 26,
    kModalityDR = 26,
    kModalityMG = 27,
    kModalityIO = 28,
    kModalityPX = 29,
    kModalityGM = 30,
    kModalitySM = 31,
    kModalityXC = 32,
    kModalityPR = 33,
    kModalityAU = 34,
    kModalityECG = 35,
    kModalityEPS = 36,
    kModalityHD = 37,
    kModalitySR = 38,
    kModalityIVUS = 39,
    kModalityDS = 40,
    kModalityCF = 41,
    kModalityDF = 42,
    kModalityVF = 43,
    kModalityAS = 44,
    kModalityCS = 45,
    kModalityEC = 46,
    kModalityLP = 47,
    kModalityFA = 48,
    kModalityCP = 49,
    kModalityDM = 50,
    kModalityFS = 51,
    kModalityUnknown = 53,
};

// "L/R", "T/B", and "NULL" for any other value.
LFC_API AnsiString FlipTypeToStr(LFlipType flip);
// 1 for "L/R", 2 for "T/B", else 0.
LFC_API LFlipType StrToFlipType(const AnsiString& text);
// i when 0 <= i < 3, else 0.
LFC_API LFlipType GetFlipType(int i);
// "NULL", "L/R", "T/B": item i is the text of GetFlipType(i). Shared and owned by the library; do not
// change it.
LFC_API LStringList* GetFlipTypeStrList();

// 1 -> 90, 2 -> 180, 3 -> 270, anything else -> 0.
LFC_API LRotationType GetRotationType(int i);
// The angle in decimal followed by the degree sign in the ANSI code page ("90°"; the bytes A1 E3 after
// the digits in code page 936). Values other than the four angles give "0" and the sign.
LFC_API AnsiString RotationTypeToStr(LRotationType rotation);
// The leading decimal number of the text when it is 90, 180 or 270, else 0 (whatever follows the digits,
// in whichever code page, is not looked at).
LFC_API LRotationType StrToRotationType(const AnsiString& text);
// The texts of 0, 90, 180 and 270: item i is the text of GetRotationType(i). Shared and owned by the
// library; do not change it.
LFC_API LStringList* GetRotationTypeStrList();

// "H", "F", "R", "L", "A", "P"; empty for kOrientNone and anything else.
LFC_API AnsiString OrientationTypeToStr(LOrientationType orientation);
// The value whose letter matches; kOrientNone otherwise (the empty text included).
LFC_API LOrientationType StrToOrientationType(const AnsiString& text);

// "R/CC", "L/CC", "R/MLO", "L/MLO", "R/ML", "L/ML"; empty for kMammoNone and anything else.
LFC_API AnsiString MammographyTypeToStr(LMammographyType view);
// The value whose text matches; kMammoNone otherwise.
LFC_API LMammographyType StrToMammographyType(const AnsiString& text);

// The code of the first table row with the value; "SC" when none has it (DX for 26).
LFC_API AnsiString ModalityToStr(MODALITY modality);
// The value of the first row whose code matches; kModalityUnknown (53) otherwise.
LFC_API MODALITY StrToModality(const AnsiString& code);
// The modality of an image storage SOP class UID (the CR, CT, MR, NM, US, endoscopy, XA, RF, DX, MG and
// IO storage classes); kModalityUnknown (53) for any other UID.
LFC_API MODALITY SOPClassUIDToModality(const AnsiString& uid);

// Bytes per sample: 1, 2, 2, 4, 4, 8, 8 for the formats 0 to 6; 0 for a value outside that range.
LFC_API int GetMemoryFormatSize(LIpMemoryFormat format);
