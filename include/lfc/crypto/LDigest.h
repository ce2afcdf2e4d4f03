// Digests of byte data: an MD5 digest as hex text, and a pair of small polynomial hashes used to
// spread names over buckets. Both are pure functions, safe to call from any thread; neither throws
// except std::bad_alloc.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/imaging/LGeometry2D.h"

// The MD5 digest of `length` bytes at `data` as 32 upper-case hex digits. Empty on failure (also for
// a null pointer with a non-zero length); a failure of the digest service is logged as an error under
// the source "(K0388)GenerateHash" (setting up the digest), "(K0389)GenerateHash" (starting it),
// "(K0390)GenerateHash" (hashing) or "(K0391)GenerateHash" (reading the value), with its error code.
LFC_API AnsiString GenerateMD5(const char* data, unsigned int length);

// Two hashes over the bytes taken as signed 8-bit values: x = (h * 31 + c, ...) mod 101 and
// y = (h * 37 + c, ...) mod 103, each h a 32-bit signed value wrapping around and the remainder made
// non-negative. (0, 0) for no bytes or a null pointer.
LFC_API LPoint CreateHashValue(const char* data, unsigned int length);
