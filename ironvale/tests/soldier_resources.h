// The enemy soldier's figure and catalogues, and the helicopter's model and
// animation, as the level tool writes them, made once per test program, and
// loaded into a running framework.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engineres.h"
#include "mklevel.h"
#include "resource_load.h"

namespace soldier_fixture {

using Made = std::map<std::string, mklevel::Bytes>;

// The clumps of the soldiers' looks, each loaded under its kind's name.
inline const std::vector<std::string>& SoldierLookKinds() {
    static const std::vector<std::string> kinds = {
        "headwraper",   "iraqbarret",   "iraqhelmet1",  "iraqhelmet2",  "iraqsmallhat", "iraqfacea",
        "iraqfaceb",    "iraqfacec",    "iraqmask",     "soldierbody1", "soldierbody2", "soldierbody3",
        "swatuniform0", "swatuniform1", "swatuniform2", "swatuniform3"};
    return kinds;
}

inline const Made& SoldierResources() {
    static const Made made = [] {
        Made m;
        std::string error;
        std::vector<std::string> kinds = {"texdict", "soldier", "soldieranim", "soldiermsganim"};
        kinds.insert(kinds.end(), SoldierLookKinds().begin(), SoldierLookKinds().end());
        EXPECT_TRUE(mklevel::WriteEngineResources(kinds, m, error)) << error;
        return m;
    }();
    return made;
}

// Loads the figure as "V001_Run" with its catalogues "thugenemy" and
// "thugenemymsg", and the clumps of its looks.
inline void LoadSoldierResources() {
    const Made& made = SoldierResources();
    ASSERT_NE(LoadBytes("SOLDIER_TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
    ASSERT_NE(LoadBytes("V001_Run", "vxID_CLUMP", made.at("soldier")), nullptr);
    ASSERT_NE(LoadBytes("thugenemy", "ANIM_CAT", made.at("soldieranim")), nullptr);
    ASSERT_NE(LoadBytes("thugenemymsg", "TEXT", made.at("soldiermsganim")), nullptr);
    for (const std::string& kind : SoldierLookKinds())
        ASSERT_NE(LoadBytes(kind.c_str(), "vxID_CLUMP", made.at(kind)), nullptr) << kind;
}

// The helicopter's model and its looping animation.
inline const Made& HelicopterResources() {
    static const Made made = [] {
        Made m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "helicopter", "chopperanim"}, m, error))
            << error;
        return m;
    }();
    return made;
}

// Loads the model as `model` and its animation as "chopper1_anm".
inline void LoadHelicopterResources(const char* model = "CHOPPER") {
    const Made& made = HelicopterResources();
    ASSERT_NE(LoadBytes("CHOPPER_TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
    ASSERT_NE(LoadBytes(model, "vxID_CLUMP", made.at("helicopter")), nullptr);
    ASSERT_NE(LoadBytes("chopper1_anm", "vxID_HANIMANIMATION", made.at("chopperanim")), nullptr);
}

}  // namespace soldier_fixture
