// LFC_API marks the classes and functions that liblfc.so exports; everything else in the library is
// hidden from its callers.
#pragma once

#if defined(__GNUC__)
#define LFC_API __attribute__((visibility("default")))
#else
#define LFC_API
#endif
