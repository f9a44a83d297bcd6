// The sky dome: a model instance always centred on the camera and drawn
// first, without depth test or depth write, so all scenery covers it.
#pragma once
#include "baseobj.h"

class skydome : public baseobj {
public:
    skydome(baseobjrootnode* root, model* m);
    // Every material of the model is drawn in the opaque pass: the model's
    // end of the opaque range becomes its end.
    void SetModel(model* m);

    static void DrawThunk(baseobjbase* o, TRenderer* r);
    static void DestroyThunk(baseobjbase* o);
    static const baseobjvtable kVtbl;
    void DrawDome(TRenderer* r);
};
