// Stand-ins for the framework pieces start-up reaches before they exist.
#include "standins.h"

namespace standin {

bool Vt2dAnimOpen() { return true; }
void Vt2dAnimClose() {}

}  // namespace standin
