// Glue between the platform's core and its processors' kernels.
#pragma once
#include <functional>

#include "ps2/console.h"

namespace ps2::detail {

extern ConsoleOptions g_options;

// Creates the EE main thread that runs `body` and stops the console with its
// result when it returns. The body stays the caller's: a console may stop
// before its main returns, and the body (with what it holds) must go then.
void StartEeMain(int priority, std::function<int()>* body);

}  // namespace ps2::detail
