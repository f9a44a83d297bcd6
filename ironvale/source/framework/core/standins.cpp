// Stand-ins for the framework pieces start-up reaches before they exist.
#include "standins.h"
