// Files and directories on disk, processes, the processors' load, the system's version and new
// identifiers; (through lfc/core/PathUtil.h) the paths of the running program and the parts of path
// names. Paths reach the file system as UTF-8; "*" and "?" are wildcards only where a function says
// so. None of these functions throws on a platform failure. All are safe to call from any thread.
//
// The recursive operations never follow a symbolic link below the directory they are given: a link
// is listed as a file, copied as a link and removed as a link, and what it points to is left alone.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/core/PathUtil.h"

// False for an empty (trimmed) path. Otherwise whether an entry of any kind (file or directory) exists
// under that name; "*" and "?" in the file name match as wildcards.
LFC_API bool FileExists(const WideString& path);
// False for an empty (trimmed) path; otherwise whether the path names a directory.
LFC_API bool DirectoryExists(const WideString& path);
// Creates the directory and every missing parent. True when the directory exists afterwards. A failed
// creation is logged as an error, source "ForceDirectories", naming the directory and the system's text.
LFC_API bool ForceDirectories(const WideString& path);

// Removes one empty directory. A failure is logged as an error, source "RemoveDir", with the system's
// text.
LFC_API bool RemoveDir(const WideString& path);
// Deletes the files that a path with a wildcard file name ("dir/*.tmp") matches (ReadDirFile, not
// recursive); at the first failure logs an error (source "ClearDirectory", the file and the system's
// text) and stops.
LFC_API void DeleteFiles(const WideString& mask);
// Deletes every file and link below dir (recursively), then its emptied subdirectories (ClearEmptyDir);
// dir itself stays. True for a missing directory (nothing to do). At the first file that cannot be
// deleted logs an error (source "ClearDirectory", the file and the system's text) and returns false.
LFC_API bool ClearDirectory(const WideString& dir);
// Removes every subdirectory below dir, deepest first, stopping at the first that cannot be removed
// (false then); dir itself stays.
LFC_API bool ClearEmptyDir(const WideString& dir);
// Copies every file and link of from into to (replacing files there), and every subdirectory
// recursively after creating it. The first failure is logged (source "CopyDirectory", the file and the
// system's text) and ends the copy with false. Devices, pipes and sockets are skipped.
LFC_API bool CopyDirectory(const WideString& from, const WideString& to);
// Copies each file of from (not recursively) whose name matches mask ("*.dcm"; ReadDirFile's rule)
// to to. Each failure is logged (source "CopyPathToPath", "<from> To <to>" and the system's text) and
// the copy goes on; false when any file failed.
LFC_API bool CopyPathToPath(const WideString& from, const WideString& to, const WideString& mask);
// Kept for callers written against it: always false, touches nothing.
LFC_API bool DeleteDirectory(const WideString& dir, const LDateTime& from, const LDateTime& to);
// Bytes the caller may still write on the file system of path; -1 after a failure, which is logged
// (source "DiskFree").
LFC_API long long DiskFree(const WideString& path);
// The low 32 bits of the size of the file (links followed); 0 when it is missing or not a regular file.
LFC_API unsigned int GetFileSize(const WideString& path);
// Creates a new empty file named "vm" + six random characters in the user's temporary directory
// ($TMPDIR, else /tmp) and returns its path. With a non-empty ext the file is renamed to
// ChangeFileExt(name, ext) (ext is expected to start with its dot), never over an existing file.
// Empty when no file could be made.
LFC_API WideString GetTemporaryFileName(const WideString& ext);

// Appends every directory below dir, recursively, each after its own subdirectories; paths are
// AdjustDir(dir) + the relative name, sorted by name within each directory.
LFC_API void SearchDirectory(const WideString& dir, LStringList& out);
// Appends the files (and links) of dir, and with recursive those of every subdirectory, whose
// extension equals ext ignoring case (a leading "." of ext is ignored); all of them when ext is empty.
LFC_API void SearchDirFile(const WideString& dir, const WideString& ext, LStringList& out, bool recursive);
// As SearchDirFile, stopping after max entries when max is not 0. ext may also be a mask: when it
// holds "*" or "?", file names are matched against it ignoring case ("*" any run of characters, "?"
// one character; "*.*" matches every name).
LFC_API void ReadDirFile(const WideString& dir, const WideString& ext, LStringList& out, bool recursive,
                         int max);

// Identifiers of every running process visible to this one. False when they cannot be listed.
LFC_API bool GetProcessIdList(LVector<unsigned long>& ids);
// Clears ids, then adds every process whose program file name equals name ignoring case.
LFC_API bool GetAppProcessIdList(LVector<unsigned long>& ids, const AnsiString& name);
// The first (lowest) process whose program file name equals name ignoring case; 0 when none.
LFC_API unsigned int FindProcessId(const WideString& name);
// Kept for callers written against it: always empty.
LFC_API AnsiString FindProcessName(unsigned int id);

// States of a service, as QueryServiceStatus reports them.
enum LServiceState : int {
    kServiceUnknown = -1,
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};
// The state of the systemd unit named service (".service" assumed when no suffix is given), asked of
// systemctl: active or reloading is running, activating starting, deactivating stopping, inactive or
// failed stopped. kServiceUnknown when systemd cannot be asked, the unit does not exist or the name is
// not a unit name.
LFC_API int QueryServiceStatus(const WideString& service);

// The running system's version. Version numbers come from the kernel release ("6.1.0-18" gives 6, 1
// and 0); texts are empty where the system does not tell.
struct LFC_API LOsVersionInfo {
    unsigned long majorVersion = 0;
    unsigned long minorVersion = 0;
    unsigned long buildNumber = 0;
    AnsiString systemName;  // kernel name ("Linux")
    AnsiString release;     // kernel release
    AnsiString version;     // kernel build text
    AnsiString machine;     // hardware name
    AnsiString osName;      // the distribution's name, e.g. "Debian GNU/Linux 12 (bookworm)"
    AnsiString osId;        // e.g. "debian"
    AnsiString osVersionId; // e.g. "12"
};
// Filled once per process; the record lives until the process ends.
LFC_API const LOsVersionInfo* GetOsVersionInfo();

// The load of all processors in percent (0..100) since the previous call in this process: 100 less the
// share of idle time, rounded. The first call, and any call that cannot read the times or finds no
// time passed, returns 0; a failed read keeps the previous sample. Calls from all threads share one
// sample.
LFC_API int GetCpuUsage();

// A new 64-bit identifier: the high 32 bits are the time stamp of now (whole days since 2005-01-01
// local time times 2048, plus hour * 60 + minute), the low 32 bits random from the kernel.
LFC_API unsigned long long CreateGUID();
