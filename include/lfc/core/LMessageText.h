// __LMSG, the translation every library text passes through before it is logged or shown: the
// message table's (lfc/config/LMessage.h). Any thread may call it.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

// The message table's translation of text: LMessage::Instance()->Msg(text).
LFC_API WideString __LMSG(const WideString& text);
