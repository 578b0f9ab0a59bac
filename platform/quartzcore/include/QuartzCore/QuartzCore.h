// QuartzCore reports, writes files and decodes images as every layer of the
// platform does (CONTRIBUTING.md, "Errors, files and images"). A layer too
// large to render is logged and gives an empty buffer.
#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CARenderer.h>
