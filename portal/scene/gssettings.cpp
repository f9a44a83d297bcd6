/*
 * Applies textures, GS registers and a colour scale around a node's children, and registers these
 * settings for scripts. Apply pushes the new value on the matching renderer stack and writes it to
 * the packet; Restore pops it. The two register settings then send the value that is on top again,
 * so later drawing sees the outer state, while a texture is only popped. Apply and Restore must
 * run in nested pairs, because each Restore takes whatever entry is on top.
 */
#include "gssettings.h"

#include <cstdio>

#include "binding.h"
#include "maps.h"
#include "renderer.h"
#include "resman.h"
#include "stream.h"
#include "util.h"

SchemeClass* Texture::sClass = nullptr;
SchemeClass* GsRegister::sClass = nullptr;
SchemeClass* BcRegister::sClass = nullptr;

namespace {

// Gives null when there is no resource manager, so a texture can be made without one and simply
// has no map.
MapRes* FindMap(uint32_t hash) {
    ResMan* rm = ResMan::Instance();
    return rm ? rm->GetMap(hash) : nullptr;
}

}  // namespace

Texture::Texture(const char* mapName, const char* name) : Setting(name), map_(FindMap(NameHash(mapName))) {}

Texture::Texture(Stream* stream) : Setting(stream) {
    // The base constructor gets the stream first, so whatever it reads comes ahead of the hash.
    StreamReader in(stream);
    uint32_t hash = 0;
    if (!in.U32(&hash)) return;
    map_ = FindMap(hash);
    // A missing map is reported but not fatal: Apply then pushes null and uploads nothing, and the
    // size reads as 0.
    if (!map_) printf("Error: no map matching %x\n", hash);
}

void Texture::Apply(Renderer* r) {
    // The upload overwrites the font's texture area: the next label must
    // upload its font again.
    r->currentFont = nullptr;
    // The push comes before the null test because Restore pops in either case.
    r->TextureStack.Push(map_);
    if (!map_) return;
    r->currentTexture = map_;
    r->Packet()->Call(map_->UploadChain(), false);
}

// Nothing is uploaded again: primitives drawn after an inner texture was
// restored still use the inner one.
void Texture::Restore(Renderer* r) { r->TextureStack.Pop(); }

int32_t Texture::Width() const { return map_ ? map_->Width() : 0; }
int32_t Texture::Height() const { return map_ ? map_->Height() : 0; }

void Texture::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "texture%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new Texture(a[0].s, a[1].s); },
                         ArgDef::MakeObject(cls), {ArgDef::String, ArgDef::MakeString(nullptr)});
    // Slot 0 holds the texture on entry and the result on return, so the object is read before the
    // slot is overwritten.
    RegisterSchemeMethod(cls, "width",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = static_cast<Texture*>(a[0].o)->Width(); },
                         ArgDef::Int, {ArgDef::This});
    RegisterSchemeMethod(cls, "height",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = static_cast<Texture*>(a[0].o)->Height(); },
                         ArgDef::Int, {ArgDef::This});
}

// ---- GsRegister ----------------------------------------------------------------

namespace {

// Only these two registers have a stack. For any other, Apply and Restore both return early, so
// nothing is pushed, popped or written.
RenderStack<uint64_t>* RegisterStack(Renderer* r, uint64_t reg) {
    if (reg == GsRegister::kAlpha1) return &r->AlphaStack;
    if (reg == GsRegister::kTest1) return &r->TestStack;
    return nullptr;
}

}  // namespace

void GsRegister::Apply(Renderer* r) {
    RenderStack<uint64_t>* stack = RegisterStack(r, reg_);
    if (!stack) return;
    // The value is remembered as well as sent, because an inner setting's Restore takes it from
    // the stack to write it again.
    stack->Push(value_);
    r->Packet()->SetGsRegister(reg_, value_);
}

void GsRegister::Restore(Renderer* r) {
    RenderStack<uint64_t>* stack = RegisterStack(r, reg_);
    if (!stack) return;
    // Pop first, then send what lies beneath: if 5 was in force and this setting pushed 9, the
    // packet gets 5 again.
    stack->Pop();
    r->Packet()->SetGsRegister(reg_, stack->Top());
}

void GsRegister::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "gsregister%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new",
                         [](SchemeContext*, ArgSlot* a) {
                             // The script's signed number is taken bit for bit, so -1 sets all 64
                             // bits.
                             a[0].o = new GsRegister(uint64_t(a[0].l), uint64_t(a[1].l), a[2].s);
                         },
                         ArgDef::MakeObject(cls), {ArgDef::Long, ArgDef::Long, ArgDef::MakeString(nullptr)});
    // Changes the value alone, not the register, and writes nothing to the packet; the new value
    // goes out at the next Apply.
    RegisterSchemeMethod(
        cls, "set",
        [](SchemeContext*, ArgSlot* a) { static_cast<GsRegister*>(a[0].o)->SetValue(uint64_t(a[1].l)); },
        ArgDef::None, {ArgDef::This, ArgDef::Long});
}

// ---- BcRegister ----------------------------------------------------------------

void BcRegister::Apply(Renderer* r) {
    // Restore makes the same test, so a setting for another register leaves the stack balanced.
    if (reg_ != kColorScale) return;
    Vector v = colour_;
    if (GetFlag(FLAG_RELATIVE)) {
        const Vector& s = r->ColorScaleStack.Top();
        // Multiplied per component: (1, 0.5, 0.5, 1) inside (0.5, 0.5, 1, 1) gives (0.5, 0.25,
        // 0.5, 1). The product is complete before the push, so the reference to the old top is not
        // used once the stack changes.
        v = Vector{v.x * s.x, v.y * s.y, v.z * s.z, v.w * s.w};
    }
    r->ColorScaleStack.Push(v);
    r->Packet()->WriteVu1Vector(kColorScale, v.x, v.y, v.z, v.w);
}

void BcRegister::Restore(Renderer* r) {
    if (reg_ != kColorScale) return;
    r->ColorScaleStack.Pop();
    // The stack holds finished products, not the relative factors, so the outer colour is sent as
    // it stands with nothing to divide out.
    const Vector& v = r->ColorScaleStack.Top();
    r->Packet()->WriteVu1Vector(kColorScale, v.x, v.y, v.z, v.w);
}

void BcRegister::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "bcregister%");
    sClass = cls;
    RegisterSchemeMethod(
        cls, "new",
        [](SchemeContext*, ArgSlot* a) {
            // The register number is cut to its low 32 bits. The colour is in slots 1 to 4 and the
            // optional name, which the constructor takes second, in slot 5.
            a[0].o = new BcRegister(uint32_t(a[0].l), a[5].s, a[1].f, a[2].f, a[3].f, a[4].f);
        },
        ArgDef::MakeObject(cls),
        {ArgDef::Long, ArgDef::Real, ArgDef::Real, ArgDef::Real, ArgDef::Real, ArgDef::MakeString(nullptr)});
    // Unlike the name in "new", none of the four components has a default, so a script must give
    // them all.
    RegisterSchemeMethod(cls, "set",
                         [](SchemeContext*, ArgSlot* a) {
                             static_cast<BcRegister*>(a[0].o)->Set(a[1].f, a[2].f, a[3].f, a[4].f);
                         },
                         ArgDef::None,
                         {ArgDef::This, ArgDef::Real, ArgDef::Real, ArgDef::Real, ArgDef::Real});
    RegisterSchemeMethod(
        cls, "getw", [](SchemeContext*, ArgSlot* a) { a[0].f = static_cast<BcRegister*>(a[0].o)->GetW(); },
        ArgDef::Real, {ArgDef::This});
}
