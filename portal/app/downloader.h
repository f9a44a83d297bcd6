// The save-data downloader: a panel that walks the user through the memory
// card in port 0, slot 0 and writes a download's files into its directory.
// The card work runs on a worker thread of its own (one step per turn,
// never waiting on the card); the panel's tick answers the controller and
// the draw shows the current state's text with its button glyphs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "eventhandler.h"
#include "resources.h"

class ControlPad;

// 1 to 31 printable bytes, none of / \ : * ? " < > |, not "." or "..":
// one name on the card, inside the folder it is written to.
// A null name (a download without it) is no name.
bool SafeCardName(const std::string& name);
bool SafeCardName(const char* name);

class Downloader : public EventHandler {
public:
    enum State : int {
        kIdle = 0,
        kAskSize = 1,
        kCheckCard = 3,
        kCardInfo = 4,
        kNoCard = 5,
        kUnformatted = 6,
        kFormat = 7,
        kFormatting = 8,
        kReadDir = 9,
        kMakeDir = 11,
        kOpening = 12,
        kWriting = 13,
        kClosing = 14,
        kCardError = 15,
        kOverwrite = 16,
        kComplete = 17,
        kNoSpace = 18,
        kFormatFailed = 19,
        kSaveFailed = 20,
    };
    static constexpr int kPort = 0, kSlot = 0;
    static constexpr int kDirEntries = 8;
    static constexpr int kFreshCardKB = 8000;
    static constexpr int kStackSize = 8 * 1024;
    static constexpr int kPriority = 16;
    static constexpr const char* kFilePrefix = "menu_res";

    struct Glyph {
        const char* sprite;  // "x", "triangle", "circle" or "square"
        int x, y;
    };

    // withThread false leaves the card work to Turn() (tests).
    explicit Downloader(bool withThread = true);
    ~Downloader() override;
    const char* ClassName() const override { return "Downloader"; }

    // The hooks of an event handler keep their names beside the panel's own
    // Start and Tick.
    using EventHandler::Start;
    using EventHandler::Tick;

    // Starts the panel for `download` on behalf of `item`, which gets the
    // controller's focus back when the panel closes.
    void Start(Download* download, EventHandler* item, ControlPad* pad = nullptr);

    // One turn of the worker: handles the current card state.
    void Turn();
    // The panel's frame: visibility, then the newly pressed buttons
    // (ControlPad bits) unless this is the first frame, then the close.
    void Tick(uint16_t pressed);
    // The same with pad0's newly pressed buttons at input level 0.
    void Tick(ControlPad* pad);

    // The text the label shows now (the last one for states without text)
    // and the glyphs drawn over its gaps; nothing while the panel is invisible.
    const std::string& Text();
    std::vector<Glyph> Glyphs() const;

    int state = kIdle;
    float alpha = 0;
    int skipInput = 0;
    Download* download = nullptr;
    EventHandler* item = nullptr;

    // Card bookkeeping.
    int cardType = 0, freeKB = 0, formatted = 0;
    int lastCommand = 0, lastResult = 0;
    int retries = 0;
    int fileIndex = 0;
    int fd = -1;

    // Sound effects of the answers (the sound manager's effect by default).
    static void (*playSfx)(int index);

private:
    bool Poll(int* result);
    void Issued(int started);
    void IssueCardInfo();
    void IssueGetDir();
    void IssueMakeDir();
    void OpenFile();
    void Answer(int sfx, int next);

    ControlPad* pad_ = nullptr;
    int thread_ = -1;
    void* stack_ = nullptr;
    bool issueRefused_ = false;
    std::string text_;
    char path_[80] = {};
    struct DirTable;
    DirTable* dir_ = nullptr;
};
