// The word reader of the helicopter's script: the level's text, read a
// word at a time on the helicopter's coroutine.
#pragma once

namespace VXS::enemy {

// The next word of a script at the cursor into `word` (kHeliWordSize
// bytes), blanks and line ends before and after it passed over; a word
// longer than the buffer is cut and the rest of it passed over too. False
// at the end of the text. Never reads past the text's terminator.
inline constexpr int kHeliWordSize = 128;
bool NextScriptWord(const char*& cursor, char* word);

}  // namespace VXS::enemy
