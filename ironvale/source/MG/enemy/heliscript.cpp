/*
 * Cuts a script into words by moving the caller's own cursor, so the reading place is kept between
 * calls.
 */
#include "enemy/heliscript.h"

#include <cstring>

#include "tokenizer/tokenizer.h"

namespace VXS::enemy {

bool NextScriptWord(const char*& cursor, char* word) {
    MG::SkipWhiteSpace(cursor);
    if (!MG::ReadWord(cursor, word)) return false;
    while (*cursor != '\0' && !std::strchr(" \t\n\v\f\r", *cursor)) ++cursor;
    MG::SkipWhiteSpace(cursor);
    return true;
}

}  // namespace VXS::enemy
