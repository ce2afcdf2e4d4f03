// The process-wide tables of DcmConfig.ini behind LDcmPrintConfig, LDcmQueryConfig and
// LDcmWorklistConfig (lfc/sysconfig/LDcmConfig.h).
#pragma once

#include "lfc/core/AnsiString.h"

namespace lfc::detail {

// <appdir>/Config/DcmConfig.ini.
WideString DcmConfigFileName();
// For tests: forgets the tables, so that the next use reads the file again. No other thread may use
// them meanwhile, and pointers obtained before are invalid afterwards.
void ResetDcmTables();

} // namespace lfc::detail
