// Child program of the named-mutex tests: opens the named mutex given as its argument, writes
// "created" or "existed" and a line feed to standard output, then holds the mutex until its
// standard input reaches end of file.
#include "lfc/threads/LSyncObjects.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    LMutexObject mutex;
    const bool created = mutex.Open(WideString(AnsiString(argv[1])));
    std::printf("%s\n", created ? "created" : "existed");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
