// A cached message send, made as the plug-ins make it (the typed send over
// objc_msgSend with a "name"_sel selector, in a build without assertions),
// against a direct call of the same implementation, in the same iterations. Target:
// within 2x. Each iteration is a batch of calls, so the clock's own cost
// stays out of the figures.
#include "BenchTable.h"

#include <InkwispMessage.h>

#include <objc/runtime.h>

namespace {

using namespace inkwisp;

constexpr int kBatch = 1000;

// Kept out of line and opaque to the optimiser, so the reference is a real
// call the compiler knows nothing about.
#if defined(__clang__)
__attribute__((noinline, optnone))
#else
__attribute__((noinline, noipa))
#endif
long addOne(id, SEL, long value)
{
    return value + 1;
}

void BM_CachedSend(benchmark::State& state)
{
    Class probe = objc_allocateClassPair(cls("NSObject"), "BenchMessageProbe", 0);
    objc_registerClassPair(probe);
    addMethod(probe, "addOne:"_sel, &addOne);
    id object = msg<id>(probe, "new"_sel);

    SEL op = "addOne:"_sel;
    bench::RatioTimer timer;
    for (auto _ : state) {
        timer.iteration(
            state,
            [&] {
                long value = 0;
                for (int i = 0; i < kBatch; ++i)
                    value = msg<long>(object, "addOne:"_sel, value);
                benchmark::DoNotOptimize(value);
            },
            [&] {
                long value = 0;
                for (int i = 0; i < kBatch; ++i)
                    value = addOne(object, op, value);
                benchmark::DoNotOptimize(value);
            });
    }
    timer.report(state, "direct call", 2.0);
    msg<void>(object, "release"_sel);
}
BENCHMARK(BM_CachedSend)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

INKWISP_BENCH_MAIN();
