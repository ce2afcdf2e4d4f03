// Every public header of lfc.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LStringList.h"
#include "lfc/core/Version.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LStream.h"
#include "lfc/system/SystemUtil.h"
