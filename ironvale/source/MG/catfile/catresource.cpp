// The catalogue and track-text resource handlers, one of each for the
// program's life.
#include "catfile/catfile.h"

namespace VXS::MG {

namespace {

AnimCatResource animCatResource;
ExtensionTextResource extensionTextResource;

}  // namespace

}  // namespace VXS::MG
