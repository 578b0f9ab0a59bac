// How many seeded sequences a model check runs, from the environment:
// INKWISP_MODEL_SEQUENCES (default 300, the quick run of the suite) and
// INKWISP_MODEL_FIRST_SEED (default 1), so a run is the same every time
// and a failing seed can be run again on its own.
#pragma once

#include <gtest/gtest.h>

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

    // Runs `sequence` for each seed of the run, stopping at the first that
    // fails with the line that runs it alone; when all pass, reports the
    // figure a long run gives (`./dev soak` adds these lines up).
    template <typename Sequence> void forEachSeed(const char* what, Sequence sequence) const
    {
        for (uint32_t seed = firstSeed; seed < firstSeed + sequences; ++seed) {
            sequence(seed);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "sequence with seed " << seed << " differs from the model; run it alone with "
                              << "INKWISP_MODEL_SEQUENCES=1 INKWISP_MODEL_FIRST_SEED=" << seed;
                return;
            }
        }
        std::printf("model check: %s: %u sequences from seed %u, 0 failures\n", what, sequences, firstSeed);
    }
};

} // namespace model
