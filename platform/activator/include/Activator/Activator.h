// The action library reports, writes files and decodes images as every layer
// of the platform does (CONTRIBUTING.md, "Errors, files and images"). A
// listener description that cannot be read is logged and skipped.
#pragma once

#include <Activator/LAActivator.h>
#include <Activator/LAEvent.h>
#include <Activator/LAListener.h>
