// The fatal error report.
#include "fatalerror.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vxcamera.h"

FatalErrorDisplay fatalErrorDisplay;
void (*fatalErrorTestHook)(int pass) = nullptr;

void FatalError(const char* file, int line, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    for (char* p = message; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));

    const char* slash = std::strrchr(file, '/');
    const char* module = slash ? slash + 1 : file;

    if (VxCamera* camera = fatalErrorDisplay.camera) {
        VxRGBA colour{0, 0, 128, 128};
        constexpr VxInt32 clearAll = vxCAMERACLEARIMAGE | vxCAMERACLEARZ | 0x4;  // and the third clear flag
        VxCameraClear(camera, &colour, clearAll);
    }
    bool printed = false;
    for (int pass = 1;; ++pass) {
        VxCamera* camera = fatalErrorDisplay.camera;
        const bool updating = camera && VxCameraBeginUpdate(camera);
        if (camera == nullptr || updating) {
            if (!printed) {
                std::printf("FILE: %s \nLINE: %d\n %s\n", file, line, message);
                std::fflush(stdout);
                printed = true;
            }
            if (updating) VxCameraEndUpdate(camera);
            if (FatalErrorText* text = fatalErrorDisplay.text) {
                char shown[1200];
                std::snprintf(shown, sizeof shown, "\n\n\n   FILE: %s \n   LINE: %d\n      %s\n", module,
                              line, message);
                text->Clear();
                text->Append(shown);
                if (camera) text->Draw(camera);
            }
            if (camera) VxCameraShowRaster(camera, nullptr, 1);
        }
        if (fatalErrorTestHook) fatalErrorTestHook(pass);
    }
}
