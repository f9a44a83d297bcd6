/*
 * Turns the pad library's raw state into button edges, stick values and focus events. Update walks
 * a pad through the set-up phases and, once reading, moves buttons_ into lastButtons_ and stores
 * the fresh set. The button queries and RouteFocus work from those two sets, so Update has to run
 * before them in a frame. Focus changes through SetFocus and a stack, and lockLevel_ gates both
 * the queries and the routing.
 */
#include "controlpad.h"

#include <cstdio>
#include <cstring>

#include "procs.h"
#include "ps2/pad.h"

ControlPad* gPad0 = nullptr;
ControlPad* gPad1 = nullptr;

float PadGetAxis(int axis, int deadZone, int level) {
    return gPad0 ? gPad0->Axis(axis, deadZone, level) : 0.0f;
}
bool PadHeld(int mask, int level) { return gPad0 && gPad0->Held(uint16_t(mask), level); }
bool PadPressed(int mask, int level) { return gPad0 && gPad0->Down(uint16_t(mask), level); }
int ControlPad::openCount_ = 0;

ControlPad::ControlPad(int port, int slot) : SchemeObj(nullptr), port_(port), slot_(slot) {
    // openCount_ is raised at the end of the constructor, so it is still 0 here for the first pad;
    // the destructor ends the library with the last one.
    if (openCount_ == 0) scePadInit(0);
    int ret = scePadPortOpen(port, slot, dmaArea_);
    printf("====================> pad init port, slot = %d, %d; count = %d; ret = %d\n", port, slot,
           openCount_, ret);
    if (ret == 0) printf("ERROR: scePadPortOpen\n");
    // 0x80 is a stick at rest: Axis finds 128 inside a positive dead zone and gives 0 until a read
    // replaces it.
    std::memset(data_, 0x80, sizeof data_);
    std::memset(lastData_, 0x80, sizeof lastData_);
    lastActivity_ = GetTimeSeconds();
    ++openCount_;
}

ControlPad::~ControlPad() {
    lockLevel_ = 1000;
    scePadPortClose(port_, slot_);
    if (--openCount_ == 0) scePadEnd();
}

void ControlPad::UpdatePads() {
    if (gPad0) gPad0->Update();
    if (gPad1) gPad1->Update();
}

void ControlPad::Update() {
    uint16_t before = buttons_;
    int state = scePadGetState(port_, slot_);
    if (state == scePadStateDiscon) phase_ = kIdentify;
    if (state == scePadStateStable) {
        ++stableFrames_;
    } else {
        stableFrames_ = 0;
        // Both sets are cleared, so a lost pad leaves no button held and gives no Up edge.
        buttons_ = lastButtons_ = 0;
    }
    bool ready = state == scePadStateStable || state == scePadStateFindCTP1;
    switch (phase_) {
    case kIdentify:
        if (ready) {
            int id = scePadInfoMode(port_, slot_, InfoModeCurID, 0);
            exId_ = scePadInfoMode(port_, slot_, InfoModeCurExID, 0);
            // A nonzero extended id wins over the plain one: id 4 with exId_ 7 gives kind 7 and
            // goes straight to motor alignment.
            int kind = exId_ ? exId_ : id;
            phase_ = kind == 4 ? kDigital : kind == 7 ? kAnalog : kReading;
        }
        break;
    case kDigital:
        // exId_ is 0 when the 4 came from the plain id; such a pad is read as it is, without a
        // mode request.
        if (ready) phase_ = exId_ ? kRequestAnalog : kReading;
        break;
    case kRequestAnalog:
        // A request that is not accepted leaves the phase alone, so it is repeated on the next
        // ready frame.
        if (ready && scePadSetMainMode(port_, slot_, 1, 3) == 1) phase_ = kAwaitAnalog;
        break;
    case kAwaitAnalog:
        // Identifying again shows which mode the pad really ended up in.
        if (state != scePadStateExecCmd) phase_ = kIdentify;
        break;
    case kAnalog:
        if (ready) {
            // Index -1 asks for the number of motors; with none there is nothing to align.
            if (scePadInfoAct(port_, slot_, -1, 0) == 0)
                phase_ = kReading;
            else if (scePadSetActAlign(port_, slot_, actAlign_) == 1)
                phase_ = kAwaitAlign;
        }
        break;
    case kAwaitAlign:
        if (state != scePadStateExecCmd) phase_ = kReading;
        break;
    default:
        if (ready) {
            std::memcpy(lastData_, data_, sizeof data_);
            scePadRead(port_, slot_, data_);
            uint16_t now = 0;
            int id = 0;
            if (data_[0] == 0) {
                // The pad sends 0 for a pressed button, hence the inversion: bytes 0xFF and 0xBF
                // make 0xFFBF, which becomes 0x0040, kCross. After a failed read the set stays 0.
                now = uint16_t(~((data_[2] << 8) | data_[3]));
                id = data_[1] >> 4;
            }
            lastButtons_ = buttons_;
            buttons_ = now;
            buttonsCopy_ = now;
            if (id) {
                // A different id in mid-reading means another mode or pad, so set-up starts over.
                if (lastId_ && id != lastId_) {
                    lastId_ = 0;
                    phase_ = kIdentify;
                }
                lastId_ = id;
                // The motor values go out with each good read, which is why SetVibration only has
                // to store them.
                scePadSetActDirect(port_, slot_, actuators_);
            }
        }
        break;
    }
    if (buttons_ != before) lastActivity_ = GetTimeSeconds();
}

bool ControlPad::AnyHeld(int level) const { return level >= lockLevel_ && buttons_ != 0; }
bool ControlPad::Activity(int level) const { return level >= lockLevel_ && buttons_ != lastButtons_; }
// With several bits in the mask, a press counts only if none of them was down last frame: for
// L1|R1, adding R1 while L1 is held gives no edge.
bool ControlPad::Down(uint16_t mask, int level) const {
    return level >= lockLevel_ && (buttons_ & mask) && !(lastButtons_ & mask);
}
bool ControlPad::Up(uint16_t mask, int level) const {
    return level >= lockLevel_ && (lastButtons_ & mask) && !(buttons_ & mask);
}
bool ControlPad::Held(uint16_t mask, int level) const { return level >= lockLevel_ && (buttons_ & mask); }

float ControlPad::Axis(int byteIndex, int deadZone, int level) const {
    if (level < lockLevel_ || stableFrames_ < kStableFrames) return 0.0f;
    // Only the 32 bytes of the pad data exist.
    if (byteIndex < 0 || byteIndex >= int(sizeof data_)) return 0.0f;
    float v = data_[byteIndex];
    if (byteIndex > 7) return v / 255.0f;
    if (deadZone < 0) deadZone = 32;
    // With a dead zone of 32, bytes 97 to 159 give 0, while 96 gives about -0.25 and 160 about
    // 0.25; the value jumps at the edge and is not rescaled.
    if (v <= 128 - deadZone || v >= 128 + deadZone) return v / 255.0f * 2.0f - 1.0f;
    return 0.0f;
}

// No count of raises is kept, so a single LowerLock(0) undoes them all.
void ControlPad::RaiseLock(int level) {
    if (level > lockLevel_) lockLevel_ = level;
}
void ControlPad::LowerLock(int level) {
    if (level < lockLevel_) lockLevel_ = level;
}

void ControlPad::SetVibration(uint8_t small, uint8_t large) {
    actuators_[0] = small;
    actuators_[1] = large;
}

void ControlPad::SetFocus(EventHandler* handler) {
    if (focus_) focus_->LostFocus();
    focus_ = handler;
    if (focus_) focus_->GotFocus();
}

void ControlPad::PushFocus(EventHandler* handler) {
    focusStack_.push_back(focus_);
    SetFocus(handler);
}

EventHandler* ControlPad::PopFocus() {
    if (focus_) focus_->LostFocus();
    focus_ = focusStack_.back();
    // The bottom entry is never removed, so back() stays valid however often this is called.
    if (focusStack_.size() > 1) focusStack_.pop_back();
    if (focus_) focus_->GotFocus();
    return focus_;
}

void ControlPad::RouteFocus() {
    if (lockLevel_ != 0 || !focus_ || !focus_->GetFlag(FLAG_ACTIVE)) return;
    static constexpr struct {
        uint16_t bit;
        Hook hook;
    } kOrder[] = {
        {kSelect, Hook::select}, {kStart, Hook::start},
        {kLeft, Hook::left},     {kRight, Hook::right},
        {kDown, Hook::down},     {kUp, Hook::up},
        {kSquare, Hook::square}, {kCircle, Hook::circle},
        {kCross, Hook::x},       {kTriangle, Hook::triangle},
        {kL1, Hook::l1},         {kL2, Hook::l2},
        {kR1, Hook::r1},         {kR2, Hook::r2},
    };
    EventHandler* handler = focus_;
    for (const auto& b : kOrder) {
        // This tests held buttons, not edges, so a hook runs on each routed frame while its button
        // is down.
        if (!(buttons_ & b.bit)) continue;
        handler->CallHook(b.hook);
        // The hook moved the focus; stopping here keeps the same press from reaching a second
        // handler.
        if (focus_ != handler) return;
    }
    if (buttons_ != lastButtons_) focus_->Activity();
    double now = GetTimeSeconds();
    // Only button changes renew lastActivity_, not stick movement or a steady hold. Resetting it
    // below spaces repeated time-outs by the full interval.
    if (now - lastActivity_ > timeout) {
        focus_->Timeout();
        lastActivity_ = now;
    }
}

SchemeClass* ControlPad::sClass = nullptr;

namespace {
// Slot 0 carries the object in and the result out, so it must be read before it is written.
ControlPad* Pad(ArgSlot* a) { return static_cast<ControlPad*>(a[0].o); }
uint16_t Mask(ArgSlot* a) { return uint16_t(a[1].i); }
}  // namespace

void ControlPad::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    SchemeObj::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "controlpad%");
    sClass = cls;
    RegisterSchemeMethod(cls, "anyheld", [](SchemeContext*, ArgSlot* a) { a[0].i = Pad(a)->AnyHeld(a[1].i); },
                         ArgDef::Int, {ArgDef::This, ArgDef::MakeInt(0)});
    RegisterSchemeMethod(cls, "activity",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = Pad(a)->Activity(a[1].i); }, ArgDef::Int,
                         {ArgDef::This, ArgDef::MakeInt(0)});
    RegisterSchemeMethod(cls, "up", [](SchemeContext*, ArgSlot* a) { a[0].i = Pad(a)->Up(Mask(a), a[2].i); },
                         ArgDef::Int, {ArgDef::This, ArgDef::Int, ArgDef::MakeInt(0)});
    RegisterSchemeMethod(cls, "down",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = Pad(a)->Down(Mask(a), a[2].i); },
                         ArgDef::Int, {ArgDef::This, ArgDef::Int, ArgDef::MakeInt(0)});
    RegisterSchemeMethod(cls, "held",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = Pad(a)->Held(Mask(a), a[2].i); },
                         ArgDef::Int, {ArgDef::This, ArgDef::Int, ArgDef::MakeInt(0)});
}
