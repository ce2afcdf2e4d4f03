// The two text rules shared by string lists and the log: splitting a text into lines and joining
// items as comma text. Pure functions, no state; safe from any thread.
#pragma once

#include "lfc/core/AnsiString.h"

#include <vector>

namespace lfc::detail {

// The lines of a text: every "\n" ends a line, a "\r" just before it is dropped, empty lines are
// skipped. The text after the last "\n" loses its trailing blanks and NULs, in any mix, and is a
// line when anything is left. Other lines keep their trailing blanks; a lone "\r" elsewhere stays.
std::vector<WideString> SplitLines(const WideString& text);

// The items separated by ",". An item that contains a blank (0x20) is put in double quotes with each
// double quote inside it doubled; any other item is written unchanged, commas and quotes included.
// No items give the empty text; an empty item gives nothing between its two commas.
WideString CommaText(const std::vector<WideString>& items);

} // namespace lfc::detail
