// Files and streams to and from an HTTP server: download with GET, upload with PUT, and a check that
// the server answers. Every operation opens its own connection, so one channel may be used from any
// number of threads at once. No operation throws: each returns false on failure and logs the step
// that failed with its "(K nnnn)" source. An answer of 400 to 599 is a failure; every other answer
// (204, 302 included) is a success, and redirections are never followed.
//
// The server is a host name or address, optionally prefixed with "http://" or "https://"; HTTPS
// verifies the server's certificate and name against the system's trusted authorities.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

class LFC_API LHttpFileChannel {
public:
    // timeout: the most milliseconds a connection may take to be made; 0 or negative: the client's
    // default limit.
    LHttpFileChannel(AnsiString server, int port, int timeout);

    // GET remotePath (made absolute with a leading "/" when it lacks one). The body is written at the
    // stream's position as it arrives; on a 4xx or 5xx answer nothing is written. DownloadFile
    // creates or truncates localFile first.
    bool DownloadFile(const AnsiString& remotePath, const AnsiString& localFile);
    bool DownloadStream(const AnsiString& remotePath, LStream& stream);

    // PUT the whole stream, from position 0, read in pieces of 8192 bytes as they are sent (never
    // loaded whole); the stream's size is announced up front.
    bool UploadFile(const AnsiString& localFile, const AnsiString& remotePath);
    bool UploadStream(LStream& stream, const AnsiString& remotePath);

    // True when the server answers an empty PUT for "/" with any status.
    bool Echo();

    const AnsiString& Server() const { return m_server; }
    int Port() const { return m_port; }
    int Timeout() const { return m_timeout; }

private:
    AnsiString m_server;
    int m_timeout;
    int m_port;
};

// No mapping is kept between file name extensions and MIME types: both give "" for every input.
LFC_API AnsiString HTTP_ExtToMimeType(AnsiString extension);
LFC_API AnsiString HTTP_MimeTypeToExt(AnsiString mimeType);
