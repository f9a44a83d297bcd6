#include "animtestsupport.h"
