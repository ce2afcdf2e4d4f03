// The identity of a stored image (study, series and SOP instance UIDs) and the generator of new UIDs.
// LImageUID is a plain value without locks; CreateUID is thread-safe.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

struct LFC_API LImageUID {
    AnsiString studyUID;    // Study Instance UID
    AnsiString seriesUID;   // Series Instance UID
    AnsiString instanceUID; // SOP Instance UID

    LImageUID() = default;
    LImageUID(const AnsiString& study, const AnsiString& series, const AnsiString& instance)
        : studyUID(study), seriesUID(series), instanceUID(instance) {}

    bool IsEmpty() const { return studyUID.empty() && seriesUID.empty() && instanceUID.empty(); }
    void Clear();

    bool operator==(const LImageUID& u) const {
        return studyUID == u.studyUID && seriesUID == u.seriesUID && instanceUID == u.instanceUID;
    }
    bool operator!=(const LImageUID& u) const { return !(*this == u); }
    // By study, then series, then instance UID.
    bool operator<(const LImageUID& u) const;
};

// A new UID under `root`: root "." stamp "." unique, where stamp is the whole days since 2005-01-01
// 00:00:00 (local time) times 2048 plus hour * 60 + minute of now, and unique is 32 random bits from the
// system's random source, both as unsigned decimals. A result longer than 64 characters is cut to 64,
// and a "." the cut leaves at the end is dropped. Throws std::runtime_error when the system's random
// source fails.
LFC_API AnsiString CreateUID(const AnsiString& root);
