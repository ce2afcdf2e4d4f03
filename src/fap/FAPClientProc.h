// The process-wide client protocol version of the FAP client.
#pragma once

namespace lfc::detail {

int FAPClientVersion();
// Sets the version; the client itself only ever lowers it from 5 to 3. Tests use it to start over.
void SetFAPClientVersion(int version);

} // namespace lfc::detail
