/*
 * Connects the download state machine to the scene tree. Tick passes pad 0 to the downloader,
 * whose state, alpha and text then change; Draw pulls those values into the label, blend register
 * and sprites through Refresh before the base class draws them. The data flows one way, from
 * downloader to nodes, so a change made directly to the label or a glyph lasts only until a later
 * Refresh overwrites it.
 */
#include "downloader_panel.h"

#include <cstring>

#include "controlpad.h"
#include "fonts.h"
#include "gssettings.h"
#include "sprites.h"

namespace {
constexpr float kFontSize = 32.0f;
constexpr float kLeading = 0.05f;
constexpr float kGrey = 0.6f;
constexpr float kLabelX = 45.0f, kLabelY = 250.0f;
}  // namespace

DownloaderPanel::DownloaderPanel(bool withThread) : RenderNode("Downloader") {
    downloader_ = new Downloader(withThread);
    AddSetting(new FontFace("Arialblack", nullptr));
    AddSetting(new FontScale(nullptr, kFontSize, kFontSize));
    AddSetting(new FontKerning(nullptr, 0.0f));
    AddSetting(new FontLeading(nullptr, kLeading));
    AddSetting(new FontColor(nullptr, kGrey, kGrey, kGrey, 1.0f));
    alpha_ = new BcRegister(BcRegister::kColorScale, "Alpha", 1, 1, 1, 0);
    AddSetting(alpha_);
    label_ = new Label("", "Label");
    label_->SetLoc(kLabelX, kLabelY);
    Add(label_);
    for (int i = 0; i < kGlyphs; ++i) {
        glyphs_[i] = new Sprite(kGlyphNames[i], kGlyphNames[i]);
        glyphs_[i]->ClearFlag(FLAG_VISIBLE);
        Add(glyphs_[i]);
    }
}

// The downloader is not added to the tree as a node or setting, so the panel deletes it itself.
DownloaderPanel::~DownloaderPanel() { delete downloader_; }

void DownloaderPanel::Tick() {
    downloader_->Tick(gPad0);
    RenderNode::Tick();
}

void DownloaderPanel::Refresh() {
    alpha_->Set(1, 1, 1, downloader_->alpha);
    // Hiding the glyphs before the alpha test leaves none from the previous state showing.
    for (Sprite* g : glyphs_) g->ClearFlag(FLAG_VISIBLE);
    if (downloader_->alpha <= 0) return;
    label_->SetText(downloader_->Text().c_str());
    for (const Downloader::Glyph& glyph : downloader_->Glyphs()) {
        for (int i = 0; i < kGlyphs; ++i) {
            // Matching is by text, so a glyph whose name is not in kGlyphNames is skipped.
            if (strcmp(glyph.sprite, kGlyphNames[i]) != 0) continue;
            glyphs_[i]->GetSprt()->SetLoc(float(glyph.x), float(glyph.y), 0);
            glyphs_[i]->SetFlag(FLAG_VISIBLE);
        }
    }
}

void DownloaderPanel::Draw(Renderer* r) {
    Refresh();
    if (downloader_->alpha <= 0) return;
    RenderNode::Draw(r);
}
