// app-host: one app of the device; see AppRuntime.
#include "AppRuntime.h"
#include "HostDefaults.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    simdev::AppRuntime app;
    if (CFExpected_np<> started = app.start(argc, argv); !started) {
        std::fprintf(stderr, "app-host: %s\n", started.error().message.c_str());
        return 1;
    }
    return app.run();
}
