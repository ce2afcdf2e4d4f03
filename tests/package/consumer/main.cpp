// A program outside the lfc tree, built against an installed copy of the library.
#include <lfc/lfc.h>

#include <cstdio>

int main() {
    AnsiString text("abc");
    if (text.Base64Encode() != "YWJj" || WideString(L"ABC") != L"abc") {
        std::puts("consumer: unexpected result");
        return 1;
    }
    std::printf("consumer: ok, ANSI code page %d\n", GetAnsiCodePage());
    return 0;
}
