#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CARenderer.h>
