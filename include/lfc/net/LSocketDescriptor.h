// The socket descriptor type of the networking classes.
#pragma once

#include <cstdint>

// A socket descriptor, wide enough for every system's socket handles; kNoSocket (-1) means none.
using LSocketDescriptor = std::intptr_t;
constexpr LSocketDescriptor kNoSocket = -1;
