// The panel: a heads-up layer of 3D objects drawn over the game world after
// the normal 2D pass, with an orthographic camera, a view and three
// directional lights of its own. Scripts move their objects into the
// panel's item list.
#pragma once
#include "MathLib.h"
#include "baseobj.h"
#include "types.h"

class TCamera;
class TView;
class TRenderer;

class CPanel {
public:
    static constexpr int kLights = 3;

    CPanel();
    virtual ~CPanel();
    CPanel(const CPanel&) = delete;
    CPanel& operator=(const CPanel&) = delete;

    // Light n (0-2) shines along `direction`; a colour of all zeros turns it
    // off. Another n changes nothing.
    void SetPanelLight(int n, MathLib::Vec4f direction, MathLib::Vec4f colour);
    void Draw(TRenderer* r);

    // Directions (stored negated and normalised), colours and the drawing
    // flag, which the object lighting reads through gPanelLights.
    TPanelLights mLights;
    TCamera* mCamera = nullptr;
    TView* mView = nullptr;
    baseobjrootnode mItems;
};
