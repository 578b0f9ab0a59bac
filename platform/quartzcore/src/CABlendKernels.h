// One set of span functions per blend path (see CABlend.h). The scalar set
// is the reference the others match byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct CABlendKernels {
    void (*over)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*multiply)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*multiplyOnto)(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n);
    bool (*clampToAlpha)(uint8_t* px, size_t n);
    bool (*premultiply)(uint8_t* px, size_t n);
};

extern const CABlendKernels caBlendScalarKernels;
#if defined(__x86_64__) || defined(__i386__)
#define CABLEND_HAS_X86_PATHS 1
extern const CABlendKernels caBlendSSE2Kernels;
extern const CABlendKernels caBlendAVX2Kernels;
#endif
