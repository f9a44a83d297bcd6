// The text tokenizer and the text-file resource handler.
#include "tokenizer/tokenizer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"

namespace VXS::MG {

namespace {

// Two below kTokenSize, so a caller's buffer of kTokenSize characters still has room for the
// terminator after a full token.
constexpr int kMaxToken = kTokenSize - 2;

// Codes 9 to 13 include both line ends, so code that must stay on its line has to test IsLineEnd
// as well.
bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Copies characters while `more` holds, at most 126, and terminates.
template <typename More>
int CopyWhile(const char*& cursor, char* buffer, More more) {
    // At the limit the cursor stays on the first character not copied: a 130-character word comes
    // back as 126 characters and, on the next read, as the other 4.
    int n = 0;
    while (*cursor != '\0' && n < kMaxToken && more(*cursor)) buffer[n++] = *cursor++;
    buffer[n] = '\0';
    return n != 0;
}

// A quoted string (cursor on the opening quote) up to the closing quote,
// or a line end when `lineEnds`; an unclosed quote ends at the terminator.
int CopyQuoted(const char*& cursor, char* buffer, bool lineEnds) {
    ++cursor;
    return CopyWhile(cursor, buffer, [lineEnds](char c) { return c != '"' && !(lineEnds && IsLineEnd(c)); });
}

// Returns 0 and leaves *out alone when the line holds no further word. The conversion is not
// checked: "12ab" gives 12 and "ab" gives 0, both with result 1.
template <typename T, typename Convert>
int ReadNumber(const char*& cursor, T* out, Convert convert) {
    char word[kTokenSize];
    if (!ReadWord(cursor, word)) return 0;
    *out = static_cast<T>(convert(word));
    return 1;
}

TextResourceHandler textResourceHandler;

}  // namespace

void SkipWhiteSpace(const char*& cursor) {
    while (IsBlank(*cursor)) ++cursor;
}

// Stops at a line end, which lets the readers below report a missing value with 0 instead of
// taking one from the next line.
void SkipBlanks(const char*& cursor) {
    while (IsBlank(*cursor) && !IsLineEnd(*cursor)) ++cursor;
}

// Takes the whole run of line ends, so "\r\n" counts as one break and empty lines are passed over.
void SkipToNextLine(const char*& cursor) {
    while (*cursor != '\0' && !IsLineEnd(*cursor)) ++cursor;
    while (IsLineEnd(*cursor)) ++cursor;
}

// Does nothing at a line end, which is itself blank; SkipToNextLine gets past it.
void SkipWord(const char*& cursor) {
    SkipBlanks(cursor);
    while (*cursor != '\0' && !IsBlank(*cursor)) ++cursor;
}

int ReadWord(const char*& cursor, char* buffer) {
    SkipBlanks(cursor);
    return CopyWhile(cursor, buffer, [](char c) { return !IsBlank(c); });
}

// A quoted string may run over line ends here, unlike in ReadQuoted. An empty pair of quotes gives
// 0 and an empty buffer.
int ReadString(const char*& cursor, char* buffer) {
    SkipBlanks(cursor);
    if (*cursor == '"') return CopyQuoted(cursor, buffer, false);
    return ReadWord(cursor, buffer);
}

int ReadQuoted(const char*& cursor, char* buffer) {
    SkipBlanks(cursor);
    if (*cursor == '"') return CopyQuoted(cursor, buffer, true);
    return ReadWord(cursor, buffer);
}

// Leaves the cursor on the line end, where a second call returns 0 until SkipToNextLine has moved
// on. Trailing blanks are kept.
int ReadLine(const char*& cursor, char* buffer) {
    SkipBlanks(cursor);
    return CopyWhile(cursor, buffer, [](char c) { return !IsLineEnd(c); });
}

int ReadFloat(const char*& cursor, float* out) {
    return ReadNumber(cursor, out, [](const char* w) { return std::atof(w); });
}

int ReadInt(const char*& cursor, int* out) {
    return ReadNumber(cursor, out, [](const char* w) { return std::atoi(w); });
}

int ReadUInt(const char*& cursor, uint32_t* out) {
    return ReadNumber(cursor, out, [](const char* w) { return std::atol(w); });
}

// The cast keeps the low 16 bits, so "65537" reads as 1.
int ReadUShort(const char*& cursor, uint16_t* out) {
    return ReadNumber(cursor, out, [](const char* w) { return std::atol(w); });
}

int CopyTrimmed(const char* source, char* destination) {
    while (IsBlank(*source)) ++source;
    size_t n = std::strlen(source);
    while (n > 0 && IsBlank(source[n - 1])) --n;
    // The ranges may overlap, so a string can be trimmed in place with destination equal to
    // source.
    std::memmove(destination, source, n);
    destination[n] = '\0';
    return n != 0;
}

void StripLineEnds(char* string) {
    char* out = string;
    for (const char* in = string; *in; ++in)
        if (!IsLineEnd(*in)) *out++ = *in;
    *out = '\0';
}

const char* FormatThousands(uint32_t value) {
    // The next call overwrites the text, so copy it to keep it. The longest result,
    // "4,294,967,295", takes 14 bytes with its terminator.
    static char text[16];
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%u", value);
    char* out = text;
    for (int i = 0; i < n; ++i) {
        // A comma goes in where a multiple of three digits is left: 1234567 gets one before index
        // 1 (six left) and one before index 4 (three left).
        if (i != 0 && (n - i) % 3 == 0) *out++ = ',';
        *out++ = digits[i];
    }
    *out = '\0';
    return text;
}

// The result points into `path` and lives as long as it does; a path that ends in a separator
// gives an empty string.
const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\') base = p + 1;
    return base;
}

bool TextResourceHandler::IsHandled(const char* type) {
    return type != nullptr && std::strcmp(type, "vxID_TEXTFILE") == 0;
}

void* TextResourceHandler::Load(const char*, const char*, const char*, VxStream* stream, uint32_t size,
                                uint32_t*) {
    VxPayloadReader file(stream, size);
    if (!file.Holds(size, 1)) return nullptr;
    char* text = new (std::nothrow) char[size_t(size) + 1];
    if (!text) return nullptr;
    if (!file.Read(text, size)) {
        delete[] text;
        return nullptr;
    }
    text[size] = '\0';
    return text;
}

bool TextResourceHandler::UnLoad(const char* type, void* data) {
    if (!IsHandled(type)) return false;
    // Matches the new[] in Load; data of another type is refused above and left alone.
    delete[] static_cast<char*>(data);
    return true;
}

}  // namespace VXS::MG
