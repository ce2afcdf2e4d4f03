// The running program: where it and this library live on disk, and the identifiers of its process and
// threads.
#pragma once

#include <cstdint>
#include <string>

namespace lfc::detail {

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();
// Full path of the shared object that contains the given address; empty when unknown.
std::string ModulePathOf(const void* address);

// Identifiers of the calling process and thread, as the system numbers them.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

} // namespace lfc::detail
