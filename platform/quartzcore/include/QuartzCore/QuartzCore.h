#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CARenderer.h>
