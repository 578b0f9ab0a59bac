// A test plug-in that cannot load: it needs a library that is not beside it.
extern "C" int substrateTestNeededValue();

extern "C" int substrateTestNeedsMissingValue() { return substrateTestNeededValue(); }

namespace {

// Keeps the dependency referenced even where the linker drops unused ones.
__attribute__((constructor)) void touch() { (void)substrateTestNeededValue(); }

} // namespace
