// vandrak's start-up, main loop and shut-down.
#include "main.h"

#include "Ps2/depthofhaze.h"
#include "Ps2/filecda.h"
#include "Ps2/filesystem.h"
#include "Ps2/renderer.h"
#include "Ps2/vucodemgr.h"
#include "StratParticle.h"
#include "audio.h"
#include "baseobj.h"
#include "collidemgr.h"
#include "debugprint.h"
#include "dialog.h"
#include "font.h"
#include "gamedata.h"
#include "map.h"
#include "panel.h"
#include "ps2/demo.h"
#include "ps2/sif.h"
#include "skin.h"
#include "streammanager.h"
#include "stratmgr.h"
#include "view.h"

void InitCoProcessors() { CreateVUCodeManagers(); }

void StartUp(int argc, char** argv) {
    // The hub's renderer, view and camera, made before anything else runs.
    GameData.Construct();
    // Fills the demo values first, as the wide-screen and volume settings below depend on them.
    sceDemoStart(argc, argv, &demo_language, &demo_aspect, &demo_playmode, &demo_to_inactive, &demo_to_total,
                 &demo_mediatype, &demo_masterVolumeScale, &demo_dataDirectorySectorNumber);
    ResetHardware();
    InitFilesystem();
    CTTYManager::Init();
    IOPLoadModules();
    // Comes before Skin::Init, which is handed the VU0 code manager.
    InitCoProcessors();
    InitCollision();
    Skin::Init(gVU0CodeMgr);
    CPrintCtrl::InitFont();
    GameData.Init();
    if (demo_aspect == 1) GameData.mWideScreen = 1;
    CAudio* audio = CAudio::Instance();
    audio->Init();
    InitVBlank();
    // Read after GameData.Init and used for the rest of start-up.
    TRenderer* renderer = GameData.mRenderer;
    for (int i = 0; i < 2; ++i) {
        renderer->DrawBegin();
        renderer->DrawEnd();
    }
    // The start WAD's strats load into slot 0 and start once loaded.
    GameData.mStreamManager->StreamStratWad(0, GameData.mInitData.wad);
    GameData.mStreamManager->StartWad(0, false);
    renderer->DrawReset();
    audio->Reset();
    // The scale is in tenths, so 7 gives a volume of 0.7.
    audio->SetMasterVolume(float(demo_masterVolumeScale) * 0.1f);
    renderer->SetDefaultDrawEnv();
}

// One frame: the game state is updated first, then drawn from the world towards the 2D layers, all
// between DrawBegin and DrawEnd. The order of the draw calls decides what lies over what.
void RunFrame() {
    GameData.mRenderer->DrawBegin();
    GameData.Update();
    colideMgr.mRayBatch = 1;
    GameData.mStratMgr->Update();
    GameData.mParticleMgr->UpdateParticles();
    GameData.mRenderer->mDepthOfHaze->Update();
    GameData.mView->Begin(GameData.mRenderer);
    // The renderer of the rest of the frame.
    TRenderer* r = GameData.mRenderer;
    if (GameData.mSkyDomeMode == 0 && GameData.mSkyDome) GameData.mSkyDome->Draw(r);
    if (GameData.mDrawMaps)
        for (TMap* map : GameData.mMaps)
            if (map) map->DrawMap(r);
    GameData.mStreamManager->Draw();
    // `mDrawMaps` hides the maps alone; their strats are drawn either way.
    for (TMap* map : GameData.mMaps)
        if (map) map->DrawStrats(r);
    r->DrawEndRegion();
    r->DrawDepthEffects();
    GameData.mView->End(r);
    r->DrawShadows();
    r->DrawParticleSystems();
    GameData.mDialogBox->PrintText();
    r->Draw2D();
    GameData.mPanel->Draw(r);
    r->DrawFront2D();
    // Streaming is updated after the frame's draw calls, so this frame's maps and strats were
    // drawn from the state before it.
    GameData.mStreamManager->Update();
    // The counter and game time advance here, after the updates and draws above have run with the
    // old values.
    ++GameData.mFrameCounter;
    GameData.mGameTime += GameData.mFrameStep;
    CAudio::Instance()->Update(nullptr);
    r->DrawEnd();
}

// The file, V-sync and audio services and the game data are closed before SIF commands end.
// sceDemoEnd comes last because control passes to the menu there.
void ShutDown() {
    CFileCDA::Instance()->Shutdown();
    RemoveVBlank();
    CAudio::Instance()->Shutdown();
    GameData.End();
    sceSifExitCmd();
    sceDemoEnd(int(demo_why));
}

// If `gShutdown` is already set when start-up ends, no frame runs.
void VandrakMain(int argc, char** argv) {
    StartUp(argc, argv);
    while (!gShutdown) RunFrame();
    ShutDown();
}
