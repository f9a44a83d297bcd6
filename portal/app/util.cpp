// Small helpers shared by the whole menu program.
#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/align.h"
#include "ps2/addr.h"

// Not clamped: an x outside the range extrapolates past a or b. Remap(0, 10, 5, 4, 8) gives 10 * 1
// / 4 + 0 = 2.5.
float Remap(float a, float b, float x, float x0, float x1) { return (b - a) * (x - x0) / (x1 - x0) + a; }

// The comparison is made in 64 bits so that a negative n stays below 1 and returns at once; as
// unsigned it would look huge. For n = 5, p goes 1, 2, 4, 8.
uint32_t NextPowerOfTwo(int n) {
    uint32_t p = 1;
    while (int64_t(p) < int64_t(n)) p <<= 1;
    return p;
}

namespace {

const char* const kBlackBack = "\x1b[40m";
const char* const kCyan = "\x1b[36m";
const char* const kAnsiGreen = "\x1b[32m";
const char* const kDefaultFore = "\x1b[39m";
const char* const kDim = "\x1b[2m";
const char* const kBright = "\x1b[22m";
const char* const kReset = "\x1b[0m";

// Separator printed after byte i of a row in the hex and binary columns.
const char* Separator(int i) {
    // A row reads 00-01:02-03 04-05:06-07 and so on. Byte 15 is tested before the general case so
    // that the row ends in a two-space gap before the next column.
    if (i % 2 == 0) return "-";
    if (i == 15) return "  ";
    if (i % 4 == 1) return ":";
    return " ";
}

void Append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length wanted even when the text was cut, so the append is capped
    // at the 127 characters really in buf; an error, being negative, adds nothing.
    if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace

void HexDump(const void* address, int length, const char* columns) {
    if (!columns || !*columns) columns = "axc";
    const auto* bytes = static_cast<const unsigned char*>(address);
    const uint32_t start = ToAddr(address);
    const uint32_t first_row = AlignDown(start, 16);
    // Kept in 64 bits, like row, so that a range reaching the top of the 32-bit address space does
    // not wrap to 0.
    const int64_t end = int64_t(start) + (length > 0 ? length : 0);

    std::string out = kBlackBack;
    for (int64_t row = first_row; row < end; row += 16) {
        // Byte i of the row: in range, and then its value.
        bool in[16];
        unsigned char v[16];
        for (int i = 0; i < 16; ++i) {
            int64_t at = row + i;
            // For 4 bytes at 0x100E, row 0x1000 has only bytes 14 and 15 in range, and row 0x1010
            // only bytes 0 and 1.
            in[i] = at >= start && at < end;
            v[i] = in[i] ? bytes[at - start] : 0;
        }
        // Emits an escape only where the range is entered or left, not for each byte; the flag
        // starts afresh in every column and is closed after the switch.
        auto dim = [&](int i, bool& dimmed) {
            if (!in[i] && !dimmed) out += kDim, dimmed = true;
            if (in[i] && dimmed) out += kBright, dimmed = false;
        };
        for (const char* col = columns; *col; ++col) {
            bool dimmed = false;
            switch (*col) {
            case 'a':
                Append(out, "%s%04x:%04x  %s", kCyan, unsigned(row >> 16) & 0xFFFF, unsigned(row) & 0xFFFF,
                       kDefaultFore);
                break;
            case 'r': Append(out, "%s+%04x  %s", kCyan, unsigned(row - first_row), kDefaultFore); break;
            case 'x':
                for (int i = 0; i < 16; ++i) {
                    dim(i, dimmed);
                    if (in[i])
                        Append(out, "%02x", v[i]);
                    else
                        out += "--";
                    out += Separator(i);
                }
                break;
            case 'b':
                for (int i = 0; i < 16; ++i) {
                    dim(i, dimmed);
                    // Bits are printed lowest first, so 0x01 shows as 10000000.
                    for (int bit = 0; bit < 8; ++bit) out += in[i] ? char('0' + (v[i] >> bit & 1)) : '-';
                    out += Separator(i);
                }
                break;
            case 'c':
                for (int i = 0; i < 16; ++i) {
                    dim(i, dimmed);
                    if (!in[i])
                        out += '-';
                    else if (v[i] >= 0x20 && v[i] <= 0x7e)
                        out += char(v[i]);
                    else
                        out += '.';
                }
                out += "  ";
                break;
            case 'f':
                out += kAnsiGreen;
                for (int w = 0; w < 4; ++w) {
                    // The range is contiguous, so a word whose first and last bytes are inside is
                    // inside as a whole.
                    if (in[4 * w] && in[4 * w + 3]) {
                        float f;
                        std::memcpy(&f, v + 4 * w, 4);
                        Append(out, "%f ", double(f));
                    } else {
                        out += kDim;
                        out += "- ";
                        out += kBright;
                    }
                }
                out += ' ';
                out += kDefaultFore;
                break;
            default: break;
            }
            if (dimmed) out += kBright;
        }
        out += '\n';
        printf("%s", out.c_str());
        out.clear();
    }
    out += kReset;
    out += '\n';
    printf("%s", out.c_str());
}
