// Files and directories on disk, and (through lfc/core/PathUtil.h) the paths of the running program
// and the parts of path names. Paths reach the file system as UTF-8; "*" and "?" are wildcards only
// where a function says so. None of these functions throws on a platform failure. All are safe to
// call from any thread.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/PathUtil.h"

// False for an empty (trimmed) path. Otherwise whether an entry of any kind (file or directory) exists
// under that name; "*" and "?" in the file name match as wildcards.
LFC_API bool FileExists(const WideString& path);
// False for an empty (trimmed) path; otherwise whether the path names a directory.
LFC_API bool DirectoryExists(const WideString& path);
// Creates the directory and every missing parent. True when the directory exists afterwards. A failed
// creation is logged as an error, source "ForceDirectories", naming the directory and the system's text.
LFC_API bool ForceDirectories(const WideString& path);
