// The hero's clump and catalogues as the level tool writes them, made once
// per test program.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engineres.h"
#include "mklevel.h"

namespace hero_fixture {

using Made = std::map<std::string, mklevel::Bytes>;

inline const Made& HeroResources() {
    static const Made made = [] {
        Made m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "hero", "heroanim", "heromsganim"}, m, error))
            << error;
        return m;
    }();
    return made;
}

}  // namespace hero_fixture
