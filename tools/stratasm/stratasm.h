// stratasm: assembles strat WADs ("name.pss") from text, and disassembles
// Murl code.
//
// A source is one statement a line; '#' after white space or at the start
// of a line starts a comment (an immediate is written "#5" right after its
// comma or space, so it is never taken for one: comments need "# " or start
// the line).
//
//   heap BYTES                 size of the WAD's strat heap (default 65536)
//   link WORD1 WORD2           the link record words
//   type NAME frame N [triggers N] [bones N] [spawnvars N]
//                              starts a strat type and its code block;
//                              the statements below up to the next type
//                              belong to it
//     public KEY SLOT SIZE     an exported frame variable (SIZE 1 or 3)
//     trigger KIND COUNT LABEL an entry of the type's trigger table
//     trigger 64 "NAME" LABEL  an animation trigger: the name goes into the
//                              type's text, COUNT is its offset there
//     typevars V ...           the type's shared variables (&NAME: the
//                              address of a record or text)
//     LABEL:                   a code label (local to the type's block)
//     MNEMONIC OPERANDS        an instruction (below)
//   records MANIFEST           mkwad's records (models, maps, collision
//                              trees, skeletons, model wrappers, textures)
//                              in this WAD, by name for &NAME and typevars
//   text NAME "TEXT"           a zero-terminated text, by name as above
//   region NAME SHAPE MINX MINY MINZ MAXX MAXY MAXZ [X Z ...]
//   waypoint NAME X Y Z [rot RX RY RZ] [data D0 .. D7]
//   chain NAME NAME ...        links waypoints in that order
//   bank NAME FILE             a sound bank (a RIFF image, e.g. from mkbank)
//                              whose loaded resource the WAD's sounds name
//   sounddata FILE             appends FILE (16-byte aligned) to the sound
//                              data the WAD loads into sound RAM
//   streamdata FILE            appends FILE (at a 2048-byte boundary) to the
//                              streamed audio the WAD's sound banks play from
//                              the disc, after its sound data
//   sound NAME BANK ["TRIGGER"] a sound record {the bank's resource word,
//                              the trigger name}; &NAME is its address
//   spawn [NAME=]TYPE at X Y Z [ang AX AY AZ] [quat X Y Z W] [wp NAME]
//         [region NAME] [word N] [vars V ...]
//                              a strat started with the WAD's section; a
//                              variable "@REC" holds the strat of spawn
//                              record REC (an index or a record's NAME)
//
// Operands: rN registers; #N integer and #X.Y float immediates (a float
// family takes every immediate as a float); &TYPE, &LABEL, &NAME and
// &SOUND the address of a strat type, a code label, a record or text, or a
// sound record; LABEL or +N/-N
// (bytes) branch targets;
// SPACE[rN] or SPACE[#N] variables, SPACE one of own parent camera ref4
// reg type world pframe imm player idx last coll pub. Natives by name.
//
// Mnemonics (an operand's form picks register, small or 32-bit immediate):
//   add sub mul div rsub rdiv and or xor lor land rem rrem   rA, rB, x
//   shl shr sar rA, rB, x (x register or -128..127)   mov rA, x
//   fadd fsub fmul fdiv frsub frdiv fmod frmod  rA, rB, x   fmov rA, #X
//   seq sne sge sle sgt slt / fseq ... fslt    rA, rB, x
//   beq bne bge ble bgt blt bnor bnand / fbeq ... fbnand   rB, x, TARGET
//   jmp TARGET   jz rA, TARGET   jnz rA, TARGET   call TARGET   ret   reti
//   switch rA, #LO, #HI, DEFAULT, V:TARGET ...
//   switchd rA, #LO, #HI, DEFAULT, TARGET ...
//   proc NAME, rB   func rA, NAME, rB   procy / funcy (may yield)
//   wait x   end   brk   nop   .word #N
//   ald rA, rB, i   ast rB, i, value   field #F   arr rA, d
//   ld rA, SPACE[i]   st SPACE[i], value   lea rA, SPACE[i]   tgt rC
//   inc dec finc fdec rA   not itof ftoi rA, rC   clr rA [, rB [, rC]]
//   copy rA, rB, #N   ldw rA, rB, #W, #W   ldw3 rA, rB, rC, #W, #W, #W
//   rshl rshr rA, rB, #C
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mkwad.h"

namespace stratasm {

// Inputs a source names (sound banks, sound data) by name, read instead of
// the files of those names; a name not held here is read as a file, relative
// to `folder` (the current directory when empty) unless absolute; manifests
// named by "records" lines are read from there too.
using Files = std::map<std::string, std::vector<uint8_t>>;

// The WAD's data image, relocation words and sound data; false with
// "line N: reason".
bool Assemble(const std::string& source, mkwad::WadContents* out, std::string* error,
              const Files* files = nullptr, const std::string& folder = "");

// The code of one block as the block's words (header included: first
// fix-up index, length), from instruction and label lines only.
bool AssembleBlock(const std::string& source, std::vector<uint32_t>* words, std::string* error);

// One line per instruction of unlinked code words (a block's body, without
// its header); branch targets as byte offsets.
std::string Disassemble(const uint32_t* words, size_t count);

// Index of a native by name in the procedure (function) table; -1 if none.
int ProcIndex(const std::string& name);
int FuncIndex(const std::string& name);

}  // namespace stratasm
