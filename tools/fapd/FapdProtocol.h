// What fapd serves over the file access protocol, shared by the server and the lfc client. Paths
// are texts relative to the data directory, with "/" or "\" between names.
//
//   FM_GET_FILE          in: path. Answer: name and size (64-bit) of the file, then its bytes.
//                        "file is not exist" (status 4) when there is no such file; a refused path
//                        or a read failure is answered "read data error" (status 3).
//   FM_PUT_FILE          in: path; the file data follows. Missing directories on the way are made.
//                        The bytes go to a temporary file that replaces the target only once all have
//                        arrived and reached the disk. Answer: name and size stored.
//   FM_GET_FILE_SERIES   in: directory ("" the data directory). One item per regular file, by name:
//                        name and size with the file's bytes (none for an empty file). The last item
//                        is a single value: the number of files sent, or -1 when the directory could
//                        not be read.
//   FM_EXECUTE           the commands below; a failure is answered "file is not exist" (status 4).
//   FM_SEND_COMMAND      any command number and parameters; written to the log.
// The command number of the file requests is not used (clients send 0).
#pragma once

namespace lfc::fapd {

constexpr int kDefaultPort = 2012;

// FM_EXECUTE command numbers.
enum FapdCommand : int {
    kCommandList = 1,    // in: directory; out: per entry (by name) name, kind, size, modified
    kCommandStat = 2,    // in: path ("" the data directory); out: kind, size, modified
    kCommandDelete = 3,  // in: path of a file, a link or an empty directory; out: nothing
    kCommandMakeDir = 4, // in: path; missing parents are made too; out: nothing
};

// Values per entry of kCommandList.
constexpr int kListFields = 4;

// Entry kinds (32-bit integer); sizes are 64-bit integers, times dates (local time).
enum FapdEntryKind : int {
    kKindFile = 0,
    kKindDirectory = 1,
    kKindLink = 2, // a symbolic link; never followed
    kKindOther = 3,
};

} // namespace lfc::fapd
