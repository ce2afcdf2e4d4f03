// LFC_API marks the classes and functions that liblfc.so exports; everything else in the library is
// hidden from its callers.
#pragma once

#if defined(__GNUC__)
#define LFC_API __attribute__((visibility("default")))
#else
#define LFC_API
#endif

// LFC_LOCAL keeps a member of an exported class inside the library (one that only the library calls).
#if defined(__GNUC__)
#define LFC_LOCAL __attribute__((visibility("hidden")))
#else
#define LFC_LOCAL
#endif
