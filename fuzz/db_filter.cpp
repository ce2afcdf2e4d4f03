// Fuzzes the filter and sort parsers and the evaluator with arbitrary texts over a small table: the
// first line of the input is the filter, the second the sort. The rows kept must be ascending,
// distinct and inside the table.
#include "lfc/db/LCDBField.h"
#include "lfc/db/LDBFilter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const AnsiString filter(input.substr(0, newline).c_str());
    const AnsiString sort(newline == std::string::npos ? "" : input.substr(newline + 1).c_str());

    LVector<AnsiString> names{"NAME", "AGE", "BORN", "PRICE"};
    LVector<int> types{200, 3, 135, 131};
    LVector<LPDBRow> rows{{"Smith", "10", "2001-05-01 00:00:00", "1.5"},
                          {"jones", "9", "1999-12-31 23:59:59", "x"},
                          {"A AND B", "", "", "-3"},
                          {"(x,y)", "45", "1980-02-02", "100"}};
    AnsiString error;
    (void)LPDBFilterItem::Check(filter, error);
    LPDBFilterContext context(names, types, rows);
    LPDBFilterItem item(filter, names, types);
    LVector<int> kept;
    item.Process(context, kept);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        Check(kept[i] >= 0 && kept[i] < static_cast<int>(rows.size()));
        Check(i == 0 || kept[i - 1] < kept[i]);
    }
    LPDBSortRows(context, LPDBParseSort(sort), kept);

    LCDBField table;
    for (std::size_t i = 0; i < names.size(); ++i) {
        table.AddField(names[i], types[i], 20);
    }
    for (const LPDBRow& row : rows) {
        table.AddRow() = row;
    }
    table.SetFilter(filter);
    table.SetFiltered(true);
    table.SetSort(sort);
    // An empty filter text leaves the table unfiltered.
    Check(table.MaxRow() == static_cast<int>(filter.empty() ? rows.size() : kept.size()));
    (void)table.Locate(filter, sort, LLocateOptions(loPartialKey));
    return 0;
}
