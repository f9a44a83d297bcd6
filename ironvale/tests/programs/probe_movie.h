// The movie player as the probe's "ShowMovie" behaviour calls it, with the
// title screen as its menu.
#pragma once

#include "movie/movie.h"
#include "title/titlemovie.h"
