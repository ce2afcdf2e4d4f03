// Every public header of lfc.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/Version.h"
#include "lfc/system/SystemUtil.h"
