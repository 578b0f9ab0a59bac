#pragma once

#include <Activator/LAActivator.h>
#include <Activator/LAEvent.h>
#include <Activator/LAListener.h>
