// The hook behind __LMSG: the message table lives in a layer above the texts that use it, so it
// installs its translation here when the library is loaded. Until then __LMSG returns its text.
#pragma once

#include "lfc/core/AnsiString.h"

namespace lfc::detail {

using MessageTranslator = WideString (*)(const WideString& text);
// Any thread; the last translator installed wins.
void SetMessageTranslator(MessageTranslator translator);

} // namespace lfc::detail
