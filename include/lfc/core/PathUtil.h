// The path of the running program, the parts of path names, and system error texts. Path functions
// accept both "/" and "\" as separators when taking a path apart and build paths with "/". None of
// these functions touches the file system or throws on a platform failure; all are safe to call from
// any thread. Files and directories on disk: lfc/system/SystemUtil.h.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

// The trimmed text (trailing blanks removed) with a trailing separator added when missing; empty when
// nothing is left after trimming.
LFC_API WideString AdjustDir(const WideString& dir);
// The text before the last separator (without it); empty when there is none.
LFC_API WideString ExtractFileDir(const WideString& path);
// The text after the last separator; the whole input when there is none.
LFC_API WideString ExtractFileName(const WideString& path);
// The text after the last "." of the file name (the dot not included); empty when the name has none.
// A dot in a directory name is not an extension.
LFC_API WideString ExtractFileExt(const WideString& path);
// The text up to and including the first ":" when no separator comes before it ("c:" of "c:\data");
// empty otherwise.
LFC_API WideString ExtractFileDrive(const WideString& path);
// The path with its file name's extension, from the last "." on, replaced by ext; the path + ext when
// the file name has no "." (ext is expected to start with its dot).
LFC_API WideString ChangeFileExt(const WideString& path, const WideString& ext);
// The last component after removing one trailing separator.
LFC_API AnsiString GetSubDir(const AnsiString& path);

// Full file name of the running executable when the executable and this library lie in the same
// directory; otherwise the library's directory + "/" + the executable's file name. When the
// environment variable LFC_APP_DIR is set, its value replaces the directory in both cases.
// The application directory is ExtractFileDir of this name.
LFC_API WideString GetApplicationFullName();

// The system's message text for an error code (errno), at most 255 characters, trailing blanks removed.
LFC_API WideString SysErrorMessage(int code);
