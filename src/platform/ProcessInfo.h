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

// Identifiers of the calling process and thread, as the system numbers them. Each is asked of the
// system once (per process, per thread) and remembered; a child made by fork() asks again.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

// Registers functions the system runs around fork(): prepare in the parent before the copy is made,
// parent in the parent afterwards, child in the new process (whose only thread is the one that
// forked). Any of them may be null. They stay registered until this library is unloaded.
void RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace lfc::detail
