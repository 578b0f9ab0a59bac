#include "FilterState.h"

// Zero-initialised before any code runs; no constructor, no destructor.
FilterState filterState;
