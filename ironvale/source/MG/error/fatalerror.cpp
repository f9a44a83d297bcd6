// The fatal error report.
#include "fatalerror.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "vxcamera.h"

FatalErrorDisplay fatalErrorDisplay;
void (*fatalErrorTestHook)(int pass) = nullptr;

namespace {

// Before the framework has a camera the display is set up here: circuit 2
// over the background colour, which is the report colour, so the screen
// shows it as a cleared camera would.
void ShowReportColour() {
    namespace gs = ps2::gs;
    sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
    sceGsDispEnv disp;
    sceGsSetDefDispEnv(&disp, SCE_GS_PSMCT32, 640, 448, 0, 0);
    disp.pmode = gs::Pmode(0, 1, 0, 0, 1, 0);
    disp.bgcolor = gs::BgColor(0, 0, 128);
    sceGsPutDispEnv(&disp);
}

}  // namespace

void FatalError(const char* file, int line, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // The write is bounded by the buffer, so a longer message is cut at 1023 characters.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The cast to unsigned char is needed because `toupper` is undefined for negative values. Text
    // inserted through the format is raised to capitals too.
    for (char* p = message; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));

    // The screen shows only the part after the last slash, "b.cpp" for "a/b.cpp", while the debug
    // output gets the whole path.
    const char* slash = std::strrchr(file, '/');
    const char* module = slash ? slash + 1 : file;

    if (VxCamera* camera = fatalErrorDisplay.camera) {
        VxRGBA colour{0, 0, 128, 128};
        constexpr VxInt32 clearAll = vxCAMERACLEARIMAGE | vxCAMERACLEARZ | 0x4;  // and the third clear flag
        VxCameraClear(camera, &colour, clearAll);
    } else if (ProgramOnConsole()) {
        ShowReportColour();
    }
    bool printed = false;
    // The loop has no exit, as `[[noreturn]]` demands; only a hook that throws leaves it.
    for (int pass = 1;; ++pass) {
        // The camera is read again on each pass, as is the text tool further down.
        VxCamera* camera = fatalErrorDisplay.camera;
        const bool updating = camera && VxCameraBeginUpdate(camera);
        // With a camera, the report waits for a pass on which its update can begin; without one it
        // prints on the first pass.
        if (camera == nullptr || updating) {
            if (!printed) {
                std::printf("FILE: %s \nLINE: %d\n %s\n", file, line, message);
                std::fflush(stdout);
                printed = true;
            }
            // The update is closed before the text tool is handed the camera.
            if (updating) VxCameraEndUpdate(camera);
            if (FatalErrorText* text = fatalErrorDisplay.text) {
                char shown[1200];
                std::snprintf(shown, sizeof shown, "\n\n\n   FILE: %s \n   LINE: %d\n      %s\n", module,
                              line, message);
                // The same text is appended on each pass, so without the clear it would pile up.
                text->Clear();
                text->Append(shown);
                if (camera) text->Draw(camera);
            }
            if (camera) VxCameraShowRaster(camera, nullptr, 1);
        }
        if (fatalErrorTestHook) fatalErrorTestHook(pass);
    }
}
