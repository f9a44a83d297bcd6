// The game's one report of a programming error or an exhausted fixed
// resource: printed once to the debug output, then shown on the main
// camera forever.
#pragma once

struct VxCamera;

[[noreturn]] void FatalError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What the report draws with. The framework points `camera` at its main
// camera once it has one; the HUD sets `text` while its text tool exists.
// Either may be null: without a camera nothing is drawn, without the text
// tool the screen shows the cleared camera only.
struct FatalErrorText {
    virtual void Clear() = 0;
    virtual void Append(const char* text) = 0;
    virtual void Draw(VxCamera* camera) = 0;

protected:
    ~FatalErrorText() = default;
};

struct FatalErrorDisplay {
    VxCamera* camera = nullptr;
    FatalErrorText* text = nullptr;
};
extern FatalErrorDisplay fatalErrorDisplay;

// For tests only: called after every pass of the report's endless loop
// with the pass number (from 1). A test ends the report by throwing from
// it; the program never sets it.
extern void (*fatalErrorTestHook)(int pass);
