// Name hash and small helpers shared by the whole menu program.
#pragma once
#include <cstdint>

// The 32-bit hash every named thing of the menu is looked up by: scene
// objects, resources, resource groups, script classes. The archive's
// resource streams store these values, so the function must never change.
// Case-insensitive (A-Z only); only the first 30 bytes of the name count.
uint32_t NameHash(const char* name);

// Maps x from [x0, x1] onto [a, b]: (b - a) * (x - x0) / (x1 - x0) + a.
// The range must not be empty.
float Remap(float a, float b, float x, float x0, float x1);

// Smallest power of two not below n, counting up from 1 (1 for n <= 1).
// Unsigned, so that every int has an answer (up to 0x80000000).
uint32_t NextPowerOfTwo(int n);

// Prints memory as coloured rows of 16 bytes on the debug output, one
// column per letter of `columns`: a address, r row offset, x hex, b binary,
// c characters, f four floats. Rows are 16-byte aligned; bytes of the first
// and last row that lie outside [address, address + length) are not read
// and show as dim placeholders.
void HexDump(const void* address, int length, const char* columns = nullptr);
