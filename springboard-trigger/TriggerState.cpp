#include "TriggerState.h"

// Zero-initialised before any code runs; no constructor, no destructor.
TriggerState triggerState;
