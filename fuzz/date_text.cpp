// Fuzzes the reading of date and time texts: the bytes as UTF-8 text, read with each flag, then every
// text form and field of the value. A valid value within the years the text form covers reads back
// from its own text to the same fields.
#include "lfc/core/CodePage.h"
#include "lfc/core/LDateTime.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WideString text(lfc::DecodeCodePage(reinterpret_cast<const char*>(data), size, lfc::kCodePageUtf8));
    for (const LDateTime::LDateTimeFlag flag :
         {LDateTime::kDateOnly, LDateTime::kTimeOnly, LDateTime::kDateAndTime}) {
        const LDateTime value(text, flag);
        const WideString shown(value);
        (void)value.DateString();
        (void)value.TimeString();
        (void)value.Format(L"%Y%m%d %H:%M:%S %% %x");
        const long long number = value.DateTimeInteger();
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        std::tm fields{};
        std::timespec time{};
        (void)value.ToTm(fields);
        (void)value.ToTimespec(time);
        (void)static_cast<int>(value);
        if (value.DecodeDateTime(y, mo, d, h, mi, s, &ms)) {
            const LDateTime back(shown, LDateTime::kDateAndTime);
            if (!back.IsValid() || back.DateTimeInteger() != number) {
                std::abort();
            }
        }
    }
    return 0;
}
