// The save-data downloader as a node of the scene: its text in the label
// "Label" under the panel's font settings, its visibility as the blend
// colour "Alpha" over the whole panel, and the button glyph sprites "x",
// "triangle", "circle" and "square" placed over the text's gaps.
#pragma once
#include "downloader.h"
#include "rendernode.h"

class BcRegister;
class Label;
class Sprite;

class DownloaderPanel : public RenderNode {
public:
    static constexpr int kGlyphs = 4;
    static constexpr const char* kGlyphNames[kGlyphs] = {"x", "triangle", "circle", "square"};

    // withThread false leaves the card work to the downloader's Turn() (tests).
    explicit DownloaderPanel(bool withThread = true);
    ~DownloaderPanel() override;
    const char* ClassName() const override { return "DownloaderPanel"; }

    // The panel's frame: the downloader's tick on pad 0.
    void Tick() override;
    // Nothing while the panel is invisible; else its text and glyphs.
    void Draw(Renderer* r) override;
    // Brings the label, blend colour and glyphs up to the downloader's state.
    void Refresh();

    Downloader* GetDownloader() const { return downloader_; }
    Label* GetLabel() const { return label_; }
    BcRegister* GetAlpha() const { return alpha_; }
    Sprite* GetGlyph(int i) const { return glyphs_[i]; }

private:
    Downloader* downloader_;
    Label* label_;
    BcRegister* alpha_;
    Sprite* glyphs_[kGlyphs];
};
