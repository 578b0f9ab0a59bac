// A library that a test plug-in links against and that is never installed
// where the plug-in can find it.
extern "C" int substrateTestNeededValue() { return 42; }
