// A cursor tokenizer for the game's plain-text data, a few string helpers,
// and the handler of text-file resources. Every reader takes the cursor by
// reference, moves it and never passes the text's terminator.
#pragma once

#include <cstdint>

#include "ResourceManager/resource.h"

namespace VXS::MG {

constexpr int kTokenSize = 128;  // a token holds at most 126 characters

void SkipWhiteSpace(const char*& cursor);
void SkipBlanks(const char*& cursor);
void SkipToNextLine(const char*& cursor);
void SkipWord(const char*& cursor);
int ReadWord(const char*& cursor, char* buffer);
int ReadString(const char*& cursor, char* buffer);
int ReadQuoted(const char*& cursor, char* buffer);
int ReadLine(const char*& cursor, char* buffer);
int ReadFloat(const char*& cursor, float* out);
int ReadInt(const char*& cursor, int* out);
int ReadUInt(const char*& cursor, uint32_t* out);
int ReadUShort(const char*& cursor, uint16_t* out);
int CopyTrimmed(const char* source, char* destination);
void StripLineEnds(char* string);
const char* FormatThousands(uint32_t value);
const char* BaseName(const char* path);

// Text files ("vxID_TEXTFILE") as raw bytes; the block ends with one more
// byte, a terminator, so that the tokenizer may run over it.
class TextResourceHandler : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

}  // namespace VXS::MG
