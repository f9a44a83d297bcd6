/*
 * Shows two fading text overlays, each driven by its own Tick. Credits.Start takes the pad focus
 * and Tick scrolls the rows until Square has been released and the fade has ended, then gives the
 * focus back. Message.Show only moves a deadline, and Tick fades towards or away from it. Both
 * step alpha with FadeStep and apply it to the shared kind of blend colour and to a black box, so
 * text and background fade together.
 */
#include "credits.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "controlpad.h"
#include "fonts.h"
#include "gssettings.h"
#include "menulinks.h"
#include "procs.h"
#include "sprites.h"

namespace {

// The credits: one line a row, "#" starts a heading, "@" ends the text.
const char kCreditsText[] =
    "#Menu and Presentation\n"
    "Menu Programming Team\n"
    "Scene Engine Team\n"
    "Interface Design Team\n"
    "Menu Art Team\n"
    "Title Graphics Studio\n"
    "Front-End Sound Team\n"
    "\n"
    "#Demo Integration\n"
    "Demo Integration Group\n"
    "Build and Release Engineering\n"
    "Disc Mastering Services\n"
    "Compatibility Lab\n"
    "Localisation Group\n"
    "\n"
    "#Video and Music\n"
    "Video Production Unit\n"
    "Trailer Editing Suite\n"
    "Movie Encoding Services\n"
    "Music Licensing Office\n"
    "Sound Design Studio\n"
    "Audio Mastering Room\n"
    "\n"
    "#Quality Assurance\n"
    "Functional Test Team\n"
    "Standards Compliance Team\n"
    "Memory Card Test Group\n"
    "Controller Test Group\n"
    "Regional Test Partners\n"
    "Night Shift Testers\n"
    "\n"
    "#Production\n"
    "Demo Disc Producers\n"
    "Associate Producers\n"
    "Scheduling Office\n"
    "Asset Coordination Desk\n"
    "Content Acquisition\n"
    "\n"
    "#Marketing\n"
    "Product Marketing Group\n"
    "Creative Services\n"
    "Public Relations Office\n"
    "Packaging Design Studio\n"
    "Web Team\n"
    "\n"
    "Contract Services Office\n"
    "Business Affairs Office\n"
    "Legal Department\n"
    "Licensing Department\n"
    "Ratings Liaison\n"
    "Trademark Clearance\n"
    "\n"
    "#Participating Studios\n"
    "The Racing Studio\n"
    "The Fighting Game Studio\n"
    "The Flight Studio\n"
    "The Platform Game Studio\n"
    "The Adventure Studio\n"
    "\n"
    "#Special Thanks\n"
    "Everyone Who Played\n"
    "Our Families and Friends\n"
    "\n"
    "Thank you for playing!\n"
    "@";

constexpr int kCreditsLeft = 50;

Vector Black(float a) { return Vector(0, 0, 0, a); }

// One frame of the overlays' fades, 0.1 a frame: up to 1 while `up`, else
// down; true once it is out.
bool FadeStep(float& alpha, bool up) {
    // Fading down from 0.25 gives 0.15, then 0.05, then a negative value that is set to exactly 0,
    // so that the callers' alpha > 0 test hides the node.
    if (up) {
        alpha = std::min(1.0f, alpha + 0.1f);
        return false;
    }
    alpha -= 0.1f;
    if (alpha > 0) return false;
    alpha = 0;
    return true;
}

// The text settings both overlays share: the face at size 30 with leading
// -0.2, and the blend colour they fade through (returned).
BcRegister* TextSettings(RenderNode* node) {
    node->AddSetting(new FontFace("Arialblack", nullptr));
    node->AddSetting(new FontScale(nullptr, 30, 30));
    node->AddSetting(new FontLeading(nullptr, -0.2f));
    // Alpha starts at 0, so the text stays invisible until a Tick writes the first fade step.
    return static_cast<BcRegister*>(
        node->AddSetting(new BcRegister(BcRegister::kColorScale, nullptr, 1, 1, 1, 0)));
}

}  // namespace

// ---- Credits ------------------------------------------------------------------

Credits::Credits() : RenderNode("Credits") {
    colour_ = TextSettings(this);
    back_ = static_cast<Box*>(Add(new Box("backbox", 0, 0, 640, 480, 0, Black(0), Black(0))));
    // Each row takes its colour from the group it hangs under, while lines_ keeps all rows in text
    // order for the scrolling.
    auto* headings = new RenderNode("headings");
    headings->AddSetting(new FontColor(nullptr, 0.42f, 0.2f, 0.2f, 1));
    auto* names = new RenderNode("names");
    names->AddSetting(new FontColor(nullptr, 0.6f, 0.6f, 0.6f, 1));
    Add(headings);
    Add(names);
    const char* end = std::strchr(kCreditsText, '@');
    for (const char* p = kCreditsText; p < end;) {
        const char* nl = std::find(p, end, '\n');
        std::string line(p, nl);
        const bool heading = !line.empty() && line[0] == '#';
        if (heading) ++headings_;
        // "#Production" becomes a heading labelled "Production". An empty line still gets a label,
        // which keeps its 23 units of space in the scroll.
        auto* l = new Label(heading ? line.c_str() + 1 : line.c_str());
        (heading ? headings : names)->Add(l);
        lines_.push_back(l);
        p = nl < end ? nl + 1 : end;
    }
    SetFlag(FLAG_VISIBLE, false);
}

void Credits::Start() {
    // Tick pops the focus once per run, so a repeated call must not push it again or restart the
    // scroll.
    if (running) return;
    running = 1;
    if (gPad0) gPad0->PushFocus(this);
    scroll = kTop;
}

void StartCredits() {
    if (gMenu.credits) gMenu.credits->Start();
}

void Credits::Tick() {
    if (running) {
        scroll -= 1.0f;
        // The 64 rows span 63 * 23 = 1449, so at -1700 the last one sits at -1700 + 200 + 1449 =
        // -51, above the screen. After the wrap the first row comes in from 680, below it. A much
        // longer text needs a lower kWrapBelow.
        if (scroll < kWrapBelow) scroll = kWrapTo;
        for (size_t i = 0; i < lines_.size(); ++i)
            lines_[i]->SetLoc(kCreditsLeft, scroll + kTop + kLineStep * float(i));
        const float now = GetTimeSeconds();
        // Each frame with Square held extends the time by 0.3 seconds; pressing it again during
        // the fade-out brings the text back. A pad locked above level 0 counts as released.
        if (PadHeld(ControlPad::kSquare, 0)) showUntil = now + 0.3f;
        // The focus goes back only when the overlay is fully out, so the item below gets no routed
        // input during the fade.
        if (FadeStep(alpha, now < showUntil)) {
            running = 0;
            if (gPad0) gPad0->PopFocus();
        }
        back_->FillColor(uint32_t(-1), Black(0.8f * alpha));
        colour_->Set(1, 1, 1, alpha);
    }
    SetFlag(FLAG_VISIBLE, alpha > 0);
    RenderNode::Tick();
}

// ---- Message ------------------------------------------------------------------

const char* const Message::kControllerText =
    "Please insert an analog controller (DUALSHOCK\xAE"
    "2)\ninto controller port 1.";

// The box is sized from the lines argument, not from the text, so the two must agree: y 400 with 2
// lines gives a box from 375 to 439.
Message::Message(const char* text, int lines, float y, float hold)
    : RenderNode("Message"), holdSeconds(hold) {
    colour_ = TextSettings(this);
    AddSetting(new FontColor(nullptr, 0.6f, 0.6f, 0.6f, 1));
    AddSetting(new FontKerning(nullptr, 0));
    back_ = static_cast<Box*>(
        Add(new Box("messageback", 0, y - 25, 640, y - 25 + 32.0f * float(lines), 0, Black(0), Black(0))));
    label_ = static_cast<Label*>(Add(new Label(text)));
    label_->SetLoc(30, y);
    SetFlag(FLAG_VISIBLE, false);
}

const char* Message::Text() const { return label_->GetText(); }

// Calling this every frame keeps the text up; after the last call it stays for holdSeconds and
// then fades over about ten frames.
void Message::Show() {
    shown = 1;
    hideAt = GetTimeSeconds() + holdSeconds;
}

void Message::Tick() {
    if (shown) {
        // shown drops in the same pass that writes alpha 0 and hides the node, so nothing is left
        // to do on later frames.
        if (FadeStep(alpha, GetTimeSeconds() < hideAt)) shown = 0;
        colour_->Set(1, 1, 1, alpha);
        back_->FillColor(uint32_t(-1), Black(0.5f * alpha));
        SetFlag(FLAG_VISIBLE, alpha > 0);
    }
    RenderNode::Tick();
}
