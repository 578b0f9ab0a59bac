// app-host: one app of the device; see AppRuntime.
#include "AppRuntime.h"
#include "HostDefaults.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    simdev::AppRuntime app;
    std::string error;
    if (!app.start(argc, argv, error)) {
        std::fprintf(stderr, "app-host: %s\n", error.c_str());
        return 1;
    }
    return app.run();
}
