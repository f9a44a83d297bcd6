// A session: one run of the console from `ps2run` to the end of the last
// program, over every hand-over between programs. Each program is its own
// host process; the session passes from one to the next in environment
// variables, so that a replaced program's successor keeps the disc, the
// cards, the controller script, the output folder and the frame budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ps2/console.h"
#include "ps2/host_memory.h"

namespace ps2::session {

// The host's names (folders, files, the --png list) are kept in host memory
// (host_memory.h), never in the console's.
struct Settings {
    HostString disc;           // disc folder (absolute)
    HostString card0, card1;   // memory-card folders of ports 0 and 1
    HostString pad;            // controller script, or empty
    HostString out;            // output folder: the log and everything written
    uint64_t frame_limit = 0;  // V-blanks for the whole session; 0: none
    uint64_t frames_done = 0;  // V-blanks of the programs before this one
    Tick time_done = 0;        // virtual time of the programs before this one
    bool realtime = false;     // pace against the wall clock
    bool gs_stats = false;     // a line of what the GS drew in each frame
    int gs_threads = 1;        // threads the GS draws with (1: on the program's own)
    int starts = 0;            // programs started so far (this one included)
    HostString png_frames;     // frames written as PNG files: "N,N-M,..." (session frame numbers)
    int window = -1;           // socket to the session's window process (ps2/window.h); -1: headless
    bool mix_input = false;    // with a controller script too: the live input adds to it
};

// The most threads the GS may draw with (--gs-threads).
constexpr int kMaxGsThreads = 16;
// A thread count as --gs-threads takes it: a number from 1 to kMaxGsThreads.
// False (n untouched) when the text is not one.
bool ParseGsThreads(std::string_view text, int* n);

// A frame list ("12", "1,5,100-120"): frame numbers and inclusive ranges,
// comma-separated. False when the text is not one.
using FrameRanges = HostVector<std::pair<uint64_t, uint64_t>>;
bool ParseFrameList(std::string_view text, FrameRanges* ranges);

// Exit code of a session that could not go on (no such program, bad
// descriptor, exec failure, missing session).
constexpr int kSessionError = 125;

// Reads the session from the environment; false (with a reason) when the
// process was not started inside a session.
bool Load(Settings* s, std::string* error);
// Writes the session into this process's environment (for exec).
void Store(const Settings& s);
// The running program's session (what Load found, or what SetCurrent set).
const Settings& Current();
void SetCurrent(const Settings& s);

// The session log inside the output folder.
HostString LogPath(const Settings& s);

// --- Programs on the disc ------------------------------------------------
// A program file on our discs (PORTAL.ELF and the like) is a small text
// descriptor written by the disc builder; its line "PS2EXEC <name>" names the
// host executable, a bare file name looked up only in the folder that holds
// the platform's own executables.

// Only console programs are started: the executables that link the program
// start-up (boot.cpp) and carry its mark, an ELF note of this name, type and
// text. The platform's other executables (ps2run, the authoring tools, the
// tests) have none and are refused.
inline constexpr char kProgramNoteName[4] = "PS2";
inline constexpr uint32_t kProgramNoteType = 0x32535001;
inline constexpr char kProgramNoteDesc[16] = "console program";
// True when `exe` is an ELF executable carrying the mark.
bool IsConsoleProgram(const std::string& exe);

// The BOOT2 path of a disc's SYSTEM.CNF text (the value of its first BOOT2
// line, blanks trimmed); false with a reason when no BOOT2 line names one.
bool ParseSystemCnf(const std::string& text, std::string* boot_path, std::string* error);

// The executable named by a descriptor's text; false with a reason when the
// text names none, or names it unsafely (a path, "..", odd characters).
bool ParseDescriptor(const std::string& text, std::string* name, std::string* error);
// A name that may be looked up in the executables' folder.
bool SafeProgramName(const std::string& name);
// Folder of this process's executable (/proc/self/exe).
std::string ExecutableDir();
// Disc path -> host executable: the path must be a "cdrom0:" path of a file
// on the mounted disc whose descriptor names a console program in `bin_dir`.
bool ResolveProgram(const std::string& disc_path, const std::string& bin_dir, std::string* host_exe,
                    std::string* error);

// Replaces this process by the program at `disc_path`, which receives the
// argument vector {disc_path, args...} and the session `s` with its start
// count raised by one. Returns only on failure, with the reason.
std::string ExecProgram(Settings s, const std::string& disc_path, const std::vector<std::string>& args);

// SIGINT and SIGTERM end a session cleanly: from ps2run's start on they are
// held back (the hold passes through each exec, a signal waiting with it),
// and each program takes them once it has its log: it stops at the next
// V-blank, logging how, with its log and sound file finished. A second
// signal before that ends the process at once.
void HoldStopSignals();
// Takes the signals from here on (a held one is taken now).
void TakeStopSignals();
// The signal taken (SIGINT or SIGTERM), 0 while none.
int StopSignal();
// The disc path ExecProgram started this process as (null when it was not):
// valgrind, following an exec, gives the program the executable's host path
// as argv[0] instead, and the start-up puts this one back.
const char* StartedAs();

// --- The running program ---------------------------------------------------
// The argument vector the program's main received (in low memory).
void SetProgramArgs(int argc, char** argv);
int ProgramArgc();
char** ProgramArgv();

// Debug text of a program (printf and the kernel's debug output): cut into
// lines, each logged with the processor's prefix ("EE: ", "IOP: ").
void DebugOutput(Cpu cpu, const char* text, size_t len);
// The same for the processor whose thread is running (EE outside threads).
void ProgramOutput(const char* text, size_t len);
// Logs what is left of an unfinished line.
void FlushDebugOutput();

// The display circuits: sceDemoEnd switches them off before the hand-over.
void SwitchDisplayOff();
bool DisplayOff();

}  // namespace ps2::session
