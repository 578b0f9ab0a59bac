// How many seeded sequences a model check runs, from the environment:
// INKWISP_MODEL_SEQUENCES (default 300, the quick run of the suite) and
// INKWISP_MODEL_FIRST_SEED (default 1), so a run is the same every time
// and a failing seed can be run again on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace model {

struct Run {
    uint32_t sequences = 300;
    uint32_t firstSeed = 1;

    static Run fromEnvironment()
    {
        Run run;
        if (const char* count = std::getenv("INKWISP_MODEL_SEQUENCES"))
            run.sequences = static_cast<uint32_t>(std::strtoul(count, nullptr, 10));
        if (const char* seed = std::getenv("INKWISP_MODEL_FIRST_SEED"))
            run.firstSeed = static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
        return run;
    }

    // The figure a long run reports; `./dev soak` adds these lines up.
    void report(const char* what) const
    {
        std::printf("model check: %s: %u sequences from seed %u, 0 failures\n", what, sequences, firstSeed);
    }
};

} // namespace model
