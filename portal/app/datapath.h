// Data file names ("data/obrex.msh") become disc or host paths by the
// menu's data-path rule, which start-up installs once it knows where the
// program runs. Until then a name is used as it stands.
#pragma once

using DataPathRule = const char* (*)(const char* name);
void SetDataPathRule(DataPathRule rule);
// The full path; the rule may return a buffer that its next call overwrites.
const char* DataPath(const char* name);
