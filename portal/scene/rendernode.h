// Render nodes: element vectors that also carry an ordered list of
// settings. Drawing applies the active settings first to last, draws the
// visible children inside that state and restores the settings last to
// first, so render state nests like the tree. A TempRN lives a given number
// of seconds in its parent and then detaches itself.
#pragma once
#include <cstdint>
#include <vector>

#include "elements.h"

class RenderNode : public ElemVec {
public:
    explicit RenderNode(const char* name = nullptr) : ElemVec(name) {}
    explicit RenderNode(Stream* stream);
    ~RenderNode() override;
    const char* ClassName() const override { return "RenderNode"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Print(int indent) override;
    void Tick() override;
    void FinishDraw() override;
    void Draw(Renderer* r) override;

    virtual void ApplySettings(Renderer* r);
    virtual void RestoreSettings(Renderer* r);
    virtual Setting* AddSetting(Setting* s);
    virtual Setting* AttachSetting(Setting* s);
    virtual Setting* GetSetting(const char* name);
    virtual Setting* GetSettingByHash(uint32_t hash);
    // Null for an index outside the list.
    virtual Setting* GetSettingAt(int index);
    // Null when it was not in the list. When the release destroyed it the
    // pointer returned must not be used.
    virtual Setting* DetachSetting(Setting* s);
    int SettingCount() const { return int(settings_.size()); }

    // Steer the keyframed transforms among the settings, active or not,
    // and, when recursive, those of every render node below.
    void AnimLooping(int loop, bool recursive, float start, float end);
    void AnimRate(bool recursive, float rate);
    void AnimPos(bool recursive, float time);

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    template <typename Op>
    void ForEachPRS(bool recursive, const Op& op);

    std::vector<Setting*> settings_;
    static SchemeClass* sClass;
};

class TempRN : public RenderNode {
public:
    // Adds itself to the parent, which adopts it.
    TempRN(ElemVec* parent, float lifetime, const char* name = nullptr);
    const char* ClassName() const override { return "TempRN"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Tick() override;
    float Expiry() const { return expiry_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    ElemVec* parent_;
    float expiry_;
    static SchemeClass* sClass;
};
