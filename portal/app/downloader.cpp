// The save-data downloader's panel and its card worker.
#include "downloader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controlpad.h"
#include "dataglob.h"
#include "ps2/kernel.h"
#include "ps2/mc.h"
#include "soundman.h"

namespace {

// The one panel; the worker thread gets no argument and finds it here.
Downloader* gDownloader = nullptr;

void DefaultSfx(int index) {
    if (gSoundMan) gSoundMan->PlaySfx(index);
}

// Each pass does one non-blocking step of the panel. Giving up the turn first lets other threads
// of the same priority run, as the kernel does not time-slice them.
void WorkerMain(void*) {
    for (;;) {
        RotateThreadReadyQueue(Downloader::kPriority);
        if (gDownloader) gDownloader->Turn();
    }
}

// The screens. "\xAE" is the registered sign of the panel's font; six
// spaces leave the gap a glyph sprite is drawn over.
const char* const kTextAskSize =
    "At least %dKB is needed to save\nthis download.\nPress      to continue or      to cancel.";
// The literals are split after \xAE because a hex escape takes in all hex digits that follow, and
// the "2" would become part of it.
const char* const kTextNoCard =
    "No memory card (8MB) (for PlayStation\xAE"
    "2)\nfound.  Please insert a memory card\n(8MB) (for "
    "PlayStation\xAE"
    "2)\nor press      to cancel.";
const char* const kTextUnformatted =
    "Memory card (8MB) (for PlayStation\xAE"
    "2)\nis unformatted.\nPress      to format or      to cancel.";
const char* const kTextFormatting =
    "Memory card (8MB) (for PlayStation\xAE"
    "2)\nis being formatted.";
const char* const kTextCreating = "Creating Directory";
const char* const kTextReading =
    "Reading: File %d of %d\nDo not remove memory\ncard (8MB) (for PlayStation\xAE"
    "2)\nor turn off power.";
const char* const kTextWriting =
    "Writing: File %d of %d\nDo not remove memory\ncard (8MB) (for PlayStation\xAE"
    "2)\nor turn off power.";
const char* const kTextCardError =
    "Error working with memory\ncard (8MB) (for PlayStation\xAE"
    "2).\nPress      to continue.";
const char* const kTextOverwrite =
    "There is already a save present\non the memory card (8MB) (for PlayStation\xAE"
    "2)\nfor this game. "
    "Press      to quit.\nPress      to OVERWRITE your existing save\nTHIS OPERATION CANNOT BE UNDONE!";
const char* const kTextComplete = "Save complete.\nPress      to continue.";
const char* const kTextNoSpace =
    "Insufficient space on memory card (8MB)\n(for PlayStation\xAE"
    "2). Please insert a memory\ncard (8MB) "
    "(for PlayStation\xAE"
    "2) with\nat least %dKB available or press\n     to continue without saving.";
const char* const kTextFormatFailed = "Format failed!\nPress      to continue.";
const char* const kTextSaveFailed = "Save failed!\nPress      to continue.";

}  // namespace

// The panel's sounds go through this pointer, so it can be pointed at another player; the default
// is silent without a sound manager.
void (*Downloader::playSfx)(int index) = DefaultSfx;

struct Downloader::DirTable {
    sceMcTblGetDir entries[kDirEntries];
};

// A null name is refused here, before a std::string is made from it.
bool SafeCardName(const char* name) { return name && SafeCardName(std::string(name)); }

// Accepts 1 to 31 printable ASCII characters without path separators, wildcards or the other
// listed signs. The names are joined with "/" into card paths, where such a character would change
// what the path means.
bool SafeCardName(const std::string& name) {
    if (name.empty() || name.size() > 31 || name == "." || name == "..") return false;
    // Refuses ".ps2" and also longer names that begin with it.
    if (name.compare(0, 4, ".ps2") == 0) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || strchr("/\\:*?\"<>|", c)) return false;
    }
    return true;
}

// --- Downloader --------------------------------------------------------------

Downloader::Downloader(bool withThread) : EventHandler("Downloader") {
    // A second panel would take over the pointer the worker uses, so it ends the program.
    if (gDownloader) {
        printf("Error: Downloader initialized twice.\n");
        exit(1);
    }
    gDownloader = this;
    dir_ = new DirTable{};
    // Without a thread, or when it cannot be created, the card work advances only when something
    // else calls Turn.
    if (withThread) {
        stack_ = aligned_alloc(64, kStackSize);
        ThreadParam tp{};
        tp.entry = WorkerMain;
        tp.stack = stack_;
        tp.stackSize = kStackSize;
        tp.initPriority = kPriority;
        thread_ = CreateThread(&tp);
        if (thread_ >= 0) {
            // The thread is started and parked at once; Start resumes it and Tick suspends it
            // again when the panel closes.
            StartThread(thread_, nullptr);
            SuspendThread(thread_);
        }
    }
}

Downloader::~Downloader() {
    // The thread goes first, because it runs on stack_ and its directory reads fill dir_.
    if (thread_ >= 0) {
        TerminateThread(thread_);
        DeleteThread(thread_);
    }
    free(stack_);
    delete dir_;
    if (gDownloader == this) gDownloader = nullptr;
}

// Opens the panel for `d`, which must stay valid until Tick has unloaded it on closing.
// `startedBy` is kept to get the pad focus back then.
void Downloader::Start(Download* d, EventHandler* startedBy, ControlPad* pad) {
    item = startedBy;
    download = d;
    pad_ = pad;
    if (pad_) pad_->SetFocus(this);
    if (thread_ >= 0) ResumeThread(thread_);
    SetFlag(FLAG_VISIBLE, true);
    state = kAskSize;
    // The first Tick ignores the buttons, so the press that opened the panel does not also answer
    // its first question.
    skipInput = 1;
}

// A command the library refused to start completes at once with -1, so the
// state that waits for it moves on instead of waiting for ever.
void Downloader::Issued(int started) { issueRefused_ = started != 0; }

// Returns true once a command is over, with its result; until then false, with `*result`
// untouched. The -1 of a refused command takes the ordinary error branches: kReadDir goes to
// kCardError, kOpening to kSaveFailed.
bool Downloader::Poll(int* result) {
    if (issueRefused_) {
        issueRefused_ = false;
        lastResult = *result = -1;
        return true;
    }
    int cmd = 0, res = 0;
    if (sceMcSync(sceMcSyncNoWait, &cmd, &res) != sceMcExecFinish) return false;
    lastCommand = cmd;
    lastResult = *result = res;
    return true;
}

// The three members are filled in while the command runs, so they are to be read only after Poll
// returns true.
void Downloader::IssueCardInfo() {
    lastCommand = sceMcFuncNoCardInfo;
    Issued(sceMcGetInfo(kPort, kSlot, &cardType, &freeKB, &formatted));
}

void Downloader::IssueGetDir() {
    snprintf(path_, sizeof path_, "%s/*", download->DirName());
    lastCommand = sceMcFuncNoGetDir;
    Issued(sceMcGetDir(kPort, kSlot, path_, 0, kDirEntries, dir_->entries));
}

void Downloader::IssueMakeDir() {
    lastCommand = sceMcFuncNoMkdir;
    Issued(sceMcMkdir(kPort, kSlot, download->DirName()));
}

// Files are opened truncated: rewriting a save must not leave the tail of
// a longer file behind.
void Downloader::OpenFile() {
    snprintf(path_, sizeof path_, "%s/%s", download->DirName(), download->FileName(fileIndex));
    lastCommand = sceMcFuncNoOpen;
    Issued(sceMcOpen(kPort, kSlot, path_, SCE_MC_CREAT | SCE_MC_WRONLY | SCE_MC_TRUNC));
}

// One step of the card work. Each waiting state polls its command and issues the next only when
// that has finished, so one command is in flight at a time. States without a case here wait for an
// answer, which Tick turns into the next state.
void Downloader::Turn() {
    int res = 0;
    switch (state) {
    case kCheckCard: {
        // A command left running by an earlier panel finishes first.
        if (!issueRefused_ && sceMcSync(sceMcSyncNoWait, nullptr, nullptr) == sceMcExecRun) break;
        issueRefused_ = false;
        retries = 0;
        // The names come from the descriptor's pairs and become card paths.
        bool namesOk = SafeCardName(download->DirName());
        for (int i = 0; i < download->FileCount(); ++i)
            namesOk = namesOk && SafeCardName(download->FileName(i));
        if (!namesOk) {
            printf("download %d: not a card directory or file name\n", download->Id());
            state = kSaveFailed;
            break;
        }
        // The files are loaded before this download's first card command, so a failed load leaves
        // the card untouched.
        if (download->LoadFromArchive(kFilePrefix) != 0) {
            state = kSaveFailed;
            break;
        }
        IssueCardInfo();
        state = kCardInfo;
        break;
    }
    // These states share one probe: the card is queried again and again until it is usable, so
    // inserting a card is noticed without a button press.
    case kCardInfo:
    case kNoCard:
    case kNoSpace: {
        if (!Poll(&res)) break;
        if (cardType == sceMcTypePS2) {
            if (state == kNoSpace) {
                // A nonzero result here, as after a card change, goes through kNoCard, and the
                // next probe examines the card from the start. With 0 it is the same card and the
                // message stays.
                if (res != 0) state = kNoCard;
            } else if (!formatted) {
                state = kUnformatted;
                break;
            } else {
                IssueGetDir();
                state = kReadDir;
                break;
            }
        } else if (retries < 3) {
            // The first three answers of another card type only cause a new query; the fourth is
            // acted on.
            ++retries;
        } else if (res == 0) {
            // With result 0 the directory read is tried despite the type, and its result decides.
            IssueGetDir();
            state = kReadDir;
            break;
        } else if (state != kNoSpace) {
            state = kNoCard;
        }
        IssueCardInfo();
        break;
    }
    case kFormat:
        lastCommand = sceMcFuncNoFormat;
        Issued(sceMcFormat(kPort, kSlot));
        state = kFormatting;
        break;
    case kFormatting:
        if (!Poll(&res)) break;
        if (res < 0) {
            state = kFormatFailed;
            break;
        }
        IssueGetDir();
        // The last query saw the card before formatting, so its free space is replaced by the
        // figure for a fresh card.
        freeKB = kFreshCardKB;
        state = kReadDir;
        break;
    case kReadDir:
        if (!Poll(&res)) break;
        if (res == 0 || res == sceMcResNoEntry) {
            // Exactly enough is enough: 120 KB needed passes with 120 free and goes to kNoSpace
            // with 119.
            if (download->CardSpaceNeeded() <= freeKB) {
                IssueMakeDir();
                state = kMakeDir;
            } else {
                retries = 0;
                IssueCardInfo();
                state = kNoSpace;
            }
        } else if (res > 0) {
            // An existing save is not touched until the user agrees, and its space is not checked
            // against freeKB.
            state = kOverwrite;
        } else if (res > -10) {
            // Results from -1 to -9, other than the missing entry handled above, are shown as a
            // card error; -10 and lower start the card check again.
            state = kCardError;
        } else {
            retries = 0;
            IssueCardInfo();
            state = kCardInfo;
        }
        break;
    case kMakeDir:
        if (!Poll(&res)) break;  // an existing directory is reused
        // The result of creating the directory is not examined; if it is really missing, opening
        // the first file fails.
        fileIndex = 0;
        OpenFile();
        state = kOpening;
        break;
    case kOpening: {
        if (!Poll(&res)) break;
        if (res < 0) {
            state = kSaveFailed;
            break;
        }
        fd = res;
        lastCommand = sceMcFuncNoWrite;
        // The whole file goes out in one command. Tick offers no way out while writing, so the
        // data stays loaded until the write is over.
        Issued(sceMcWrite(fd, download->FileData(fileIndex), int(download->FileSize(fileIndex))));
        state = kWriting;
        break;
    }
    case kWriting:
        if (!Poll(&res)) break;
        if (res != int(download->FileSize(fileIndex))) {
            // A short write is a failed save; the file is closed all the same.
            lastCommand = sceMcFuncNoClose;
            // Nothing polls this close; kCheckCard of the next download waits for it.
            Issued(sceMcClose(fd));
            fd = -1;
            state = kSaveFailed;
            break;
        }
        lastCommand = sceMcFuncNoClose;
        Issued(sceMcClose(fd));
        state = kClosing;
        break;
    case kClosing:
        if (!Poll(&res)) break;
        fd = -1;
        // A failed close fails the save even though the write reported its full size.
        if (res < 0) {
            state = kSaveFailed;
            break;
        }
        // With three files, indices 0 and 1 lead to another open; after index 2 the count is
        // reached and the save is complete.
        if (++fileIndex < download->FileCount()) {
            OpenFile();
            state = kOpening;
        } else {
            state = kComplete;
        }
        break;
    default: break;
    }
}

void Downloader::Answer(int sfx, int next) {
    playSfx(sfx);
    state = next;
}

// Runs the fade and the answers, then closes the panel. A full fade takes about ten ticks.
void Downloader::Tick(uint16_t pressed) {
    alpha = state != kIdle ? std::min(1.0f, alpha + 0.1f) : std::max(0.0f, alpha - 0.1f);
    // Steps of 0.1 can leave a rounding remainder, which is dropped so that Glyphs sees exactly 0.
    if (alpha < 1e-4f) alpha = 0;

    if (skipInput) {
        skipInput = 0;
    } else {
        const bool cross = pressed & ControlPad::kCross, triangle = pressed & ControlPad::kTriangle,
                   circle = pressed & ControlPad::kCircle;
        switch (state) {
        case kAskSize:
            if (cross)
                Answer(2, kCheckCard);
            else if (triangle)
                Answer(4, kIdle);
            break;
        case kNoCard:
            if (triangle) Answer(4, kIdle);
            break;
        case kUnformatted:
            if (triangle)
                Answer(4, kIdle);
            else if (circle)
                Answer(2, kFormat);
            break;
        case kOverwrite:
            // Where both are pressed at once, quitting wins over overwriting.
            if (triangle) {
                Answer(4, kIdle);
            } else if (circle) {
                playSfx(4);
                // The command is issued before the state changes, because the worker polls for it
                // as soon as it sees kMakeDir. The directory read has already finished, so none is
                // in flight.
                IssueMakeDir();
                state = kMakeDir;
            }
            break;
        case kCardError:
        case kComplete:
        case kNoSpace:
        case kFormatFailed:
        case kSaveFailed:
            // Leaving kNoSpace may abandon a running card query; the next kCheckCard lets it
            // finish.
            if (cross) Answer(4, kIdle);
            break;
        default: break;
        }
    }

    // Clearing `download` makes this run once per panel, on the tick that reached kIdle; later
    // ticks only fade.
    if (state == kIdle && download) {
        download->Unload();
        download = nullptr;
        if (thread_ >= 0) SuspendThread(thread_);
        if (pad_) pad_->SetFocus(item);
    }
}

void Downloader::Tick(ControlPad* pad) {
    uint16_t pressed = 0;
    // A null pad counts as no buttons, so the fade still advances.
    if (pad) {
        for (uint16_t b : {ControlPad::kCross, ControlPad::kTriangle, ControlPad::kCircle})
            if (pad->Down(b, 0)) pressed |= b;
    }
    Tick(pressed);
}

// The reference is to text_, which the next call may rewrite. Without a download the figures are
// 0.
const std::string& Downloader::Text() {
    char buf[512];
    const int kb = download ? download->CardSpaceNeeded() : 0;
    const int n = download ? download->FileCount() : 0;
    const char* fixed = nullptr;
    switch (state) {
    case kAskSize:
        snprintf(buf, sizeof buf, kTextAskSize, kb);
        text_ = buf;
        break;
    case kNoCard: fixed = kTextNoCard; break;
    case kUnformatted: fixed = kTextUnformatted; break;
    case kFormatting: fixed = kTextFormatting; break;
    case kMakeDir: fixed = kTextCreating; break;
    case kOpening:
        // Files count from 1 for the user: index 0 of 3 reads "File 1 of 3".
        snprintf(buf, sizeof buf, kTextReading, fileIndex + 1, n);
        text_ = buf;
        break;
    case kWriting:
    // The index moves on only after the close, so the number holds through both states.
    case kClosing:
        snprintf(buf, sizeof buf, kTextWriting, fileIndex + 1, n);
        text_ = buf;
        break;
    case kCardError: fixed = kTextCardError; break;
    case kOverwrite: fixed = kTextOverwrite; break;
    case kComplete: fixed = kTextComplete; break;
    case kNoSpace:
        snprintf(buf, sizeof buf, kTextNoSpace, kb);
        text_ = buf;
        break;
    case kFormatFailed: fixed = kTextFormatFailed; break;
    case kSaveFailed: fixed = kTextSaveFailed; break;
    // kIdle, kCheckCard, kCardInfo, kFormat and kReadDir keep the previous text, so the panel does
    // not go blank between screens or while fading out.
    default: break;
    }
    if (fixed) text_ = fixed;
    return text_;
}

// The positions belong to the gaps in the texts above; changing a text's line breaks or gaps means
// moving its glyphs. In kIdle there are none, so they vanish at once while the panel still fades.
std::vector<Downloader::Glyph> Downloader::Glyphs() const {
    if (alpha <= 0) return {};
    switch (state) {
    case kAskSize: return {{"x", 121, 295}, {"triangle", 335, 295}};
    case kNoCard: return {{"triangle", 153, 330}};
    case kUnformatted: return {{"circle", 121, 295}, {"triangle", 309, 295}};
    case kCardError: return {{"x", 121, 295}};
    case kOverwrite: return {{"triangle", 295, 300}, {"circle", 121, 330}};
    case kComplete:
    case kFormatFailed:
    case kSaveFailed: return {{"x", 121, 263}};
    case kNoSpace: return {{"x", 45, 365}};
    default: return {};
    }
}
