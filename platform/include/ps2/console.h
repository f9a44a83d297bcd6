// The console as the platform's devices and tests see it: the virtual clock,
// its event queue, the two processors' scheduler and the session's log.
// Programs never include this header.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace ps2 {

// Virtual time, counted in EE CPU cycles.
using Tick = uint64_t;
constexpr Tick kEeCyclesPerSecond = 294'912'000;
constexpr Tick kIopCyclesPerSecond = kEeCyclesPerSecond / 8;  // 36.864 MHz

enum class Cpu : int { EE = 0, IOP = 1 };

Tick Now();
inline double Seconds(Tick t) { return double(t) / double(kEeCyclesPerSecond); }
constexpr Tick MicrosToTicks(uint64_t us) { return us * kEeCyclesPerSecond / 1'000'000; }

// Events run in interrupt context when the clock reaches their time; events
// at one time run in the order they were scheduled. Ids are never 0.
using EventId = uint64_t;
EventId ScheduleAt(Tick when, std::function<void()> fn);
EventId ScheduleAfter(Tick delay, std::function<void()> fn);
bool CancelEvent(EventId id);

// Busy-wait step of a polling loop: lets interrupt handlers, other threads of
// the same processor's priority rules and the other processor run; when
// nothing else can run, the clock advances to the next event.
void SpinWait();
// Like SpinWait, but the clock moves no further than `deadline` when nothing
// else can run (for loops that wait for a time, not an event).
void SpinUntil(Tick deadline);
// A read of a hardware register: free the first few times; a thread that
// keeps reading without anything else happening is spinning (SpinWait), or
// with a time step for registers that count time: `step` ticks, or a short
// default when 0 (a counter that moves slowly names its own step, so that a
// loop waiting for it to reach a value neither crawls nor overshoots).
void Poll();
void PollTimeStep(Tick step = 0);

// True in interrupt context (handlers and events).
bool InInterrupt();

// Interrupt lines of a processor. A processor's kernel installs its
// controller; devices raise lines through it.
struct InterruptController {
    virtual ~InterruptController() = default;
    virtual bool Deliverable() const = 0;  // something pending, unmasked and enabled
    virtual void Deliver() = 0;            // runs the handlers (interrupt context)
};
void SetInterruptController(Cpu cpu, InterruptController* ic);
// Called after a line is raised or unmasked: delivers at once when the
// current thread is at a platform call (or leaves it to the scheduler).
void InterruptsChanged();

// Session log: one line per call, prefixed with the processor ("EE", "IOP")
// or the platform's own prefix. The text's control bytes are escaped (see
// LogText): whatever it holds, it stays on its one line.
void LogLine(const char* prefix, const std::string& text);
// The same, into the session's log file only (for records too frequent for
// the terminal, such as one line per V-blank).
void LogFileLine(const char* prefix, const std::string& text);
void Logf(const char* prefix, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Text fit for one line of the log or the terminal: control bytes (C0 but tab, DEL,
// and C1 in UTF-8 form) and bytes that are not well-formed UTF-8 become
// "\xNN"; everything else is kept as it is.
std::string LogText(std::string_view text);

// Where the log goes besides the terminal; the terminal can be silenced.
void SetLogFile(FILE* f);
void SetLogToTerminal(bool on);

// Resets the IOP's side only: its threads, memory, modules and link state.
void ResetIopSide();

// Run when a console stops, while its clock still reads the stop time (for
// devices that flush what they produced up to that time).
struct StopHook {
    explicit StopHook(void (*fn)());
};

// Runs a fresh console whose EE main thread runs `main_body`; returns when
// the console stops: the main body returns (its value is the result), a
// program exits, or the time limit passes (result -1, with a log line).
struct ConsoleOptions {
    Tick time_limit = 0;    // 0: none
    bool realtime = false;  // pace against the wall clock
    bool pal = false;       // 50 Hz V-blanks
    int main_priority = 0;
};
int RunConsole(const ConsoleOptions& opt, std::function<int()> main_body);
// Stops the running console from any context with the given result.
void StopConsole(int result);
bool ConsoleRunning();
// True when the last console to run stopped on its time limit or because
// every thread waited with nothing left to happen (not by a program's exit).
bool LastConsoleStalled();
const ConsoleOptions& CurrentOptions();

// Figures of the running (or last) console, for tests and benchmarks.
uint64_t ThreadSwitches();
uint64_t WallClockWaits();

}  // namespace ps2
