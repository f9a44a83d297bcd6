// The fatal report of a body that stops the program, for tests: the report
// hook throws instead of ending the run.
#pragma once

#include <functional>
#include <string>

#include "error/fatalerror.h"
#include "ps2/testing/log.h"

namespace ironvale_testing {

// Runs `body`; the text of the fatal report that stopped it, or "" when it
// ran to its end.
inline std::string FatalReport(const std::function<void()>& body) {
    fatalErrorTestHook = [](int) { throw 1; };
    ps2::testing::StdoutCapture out;
    bool stopped = false;
    try {
        body();
    } catch (int) {
        stopped = true;
    }
    fatalErrorTestHook = nullptr;
    return stopped ? out.Text() : std::string();
}

}  // namespace ironvale_testing
