// Clumps for the proxy and body tests: a root frame (with optional child
// frames) carrying user-data arrays, destroyed with its frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/userdata/vpusrdat.h"
#include "vpclump.h"
#include "vxframe.h"

namespace fysxtest {

class DataClump {
public:
    DataClump() {
        clump = VpClumpCreate();
        root = VxFrameCreate();
        VpClumpSetFrame(clump, root);
    }
    ~DataClump() {
        if (clump) VpClumpDestroy(clump);
    }
    DataClump(const DataClump&) = delete;
    DataClump& operator=(const DataClump&) = delete;

    VxFrame* AddChild(VxFrame* parent) {
        VxFrame* f = VxFrameCreate();
        VxFrameAddChild(parent, f);
        return f;
    }
    static void AddInt(VxFrame* frame, const char* name, int32_t value) {
        const VxInt32 slot = VpUserDataFrameAddArray(frame, name, vpUSERDATAINT, 1);
        ASSERT_GE(slot, 0);
        VpUserDataArraySetInt(VpUserDataFrameGetArray(frame, slot), 0, value);
    }
    static void AddString(VxFrame* frame, const char* name, const char* text) {
        const VxInt32 slot = VpUserDataFrameAddArray(frame, name, vpUSERDATASTRING, 1);
        ASSERT_GE(slot, 0);
        VpUserDataArraySetString(VpUserDataFrameGetArray(frame, slot), 0, text);
    }
    // A frame's proxy strings: `count` parts in `text`.
    static void AddProxy(VxFrame* frame, int32_t count, const char* text) {
        AddInt(frame, ".NumProxyStrings", count);
        AddString(frame, ".CProxyString", text);
    }
    static void AddSimplex(VxFrame* frame, int32_t count, const char* text) {
        AddInt(frame, ".NumSimplexStrings", count);
        AddString(frame, ".CSimplexString", text);
    }
    // The frame moved to `pos` (identity rotation).
    static void Place(VxFrame* frame, const VxV3d& pos) {
        VxFrameTranslate(frame, &pos, vxCOMBINEREPLACE);
        VxFrameGetLTM(frame);
    }

    VpClump* clump;
    VxFrame* root;
};

}  // namespace fysxtest

#include <cctype>
#include <functional>
#include <string>

#include "error/fatalerror.h"
#include "fatal_report.h"
#include "ps2/testing/log.h"

namespace fysxtest {

// Runs `body`; true when it stopped with a fatal error whose report names
// `line` and holds `message` (compared without case).
inline bool StopsWithFatal(const std::function<void()>& body, int line, const std::string& message) {
    const std::string report = ironvale_testing::FatalReport(body);
    auto upper = [](std::string s) {
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string text = upper(report);
    const bool named = text.find("LINE: " + std::to_string(line)) != std::string::npos &&
                       text.find(upper(message)) != std::string::npos;
    EXPECT_TRUE(named) << report;
    return !report.empty() && named;
}

}  // namespace fysxtest
