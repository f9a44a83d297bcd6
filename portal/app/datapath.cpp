/*
 * Turns data names into full paths through one replaceable rule.
 */
#include "datapath.h"

namespace {
DataPathRule gRule = nullptr;
}

void SetDataPathRule(DataPathRule rule) { gRule = rule; }
const char* DataPath(const char* name) { return gRule ? gRule(name) : name; }
