#include "Serve.h"

#include "Commands.h"
#include "LiveServer.h"
#include "LiveSession.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include <pthread.h>

namespace simdev {

namespace {

constexpr const char* Usage = "usage: inkwisp-device serve [--port N] [--bind ADDR] [--shutdown-on-stop]";

} // namespace

int serveCommand(DeviceControl& device, const std::vector<std::string>& args)
{
    LiveOptions options;
    options.port = 8470;
    bool shutdownOnStop = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 0 || port > 65535)
                return usageError("--port takes a number from 0 (any free port) to 65535");
            options.port = static_cast<int>(port);
        } else if (args[i] == "--bind" && i + 1 < args.size()) {
            options.address = args[++i];
        } else if (args[i] == "--shutdown-on-stop") {
            shutdownOnStop = true;
        } else {
            return usageError(Usage);
        }
    }

    // Ctrl-C and SIGTERM are taken by this thread alone, in sigwait below;
    // the server's threads, made after this, inherit the mask. A shell
    // starts a background job with SIGINT ignored, and an ignored signal
    // never reaches sigwait: both are taken back first, so a serve started
    // with & still stops on kill -INT.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // A device served to be shut down with the serve is shut down however
    // the serve ends.
    auto finish = [&](int status) {
        if (shutdownOnStop && device.isRunning())
            if (CFExpected_np<> done = device.shutdown(); !done)
                return fail(done.error());
        return status;
    };
    LiveServer server(device.layout().root, options);
    if (CFExpected_np<> started = server.start(); !started)
        return finish(fail(started.error()));
    if (CFExpected_np<> begun = LiveSession::begin(device.layout()); !begun) {
        server.stop();
        return finish(fail(begun.error()));
    }
    std::cout << "Serving the device at " << device.layout().root << "; open\n"
              << "  " << server.url() << "\n"
              << (shutdownOnStop ? "Ctrl-C stops serving and shuts the device down.\n"
                                 : "Ctrl-C stops serving (the device keeps running).\n")
              << std::flush;

    int received = 0;
    sigwait(&stopSignals, &received);
    LiveSession::end(device.layout());
    server.stop();
    std::cout << (shutdownOnStop ? "Stopped serving; shutting the device down.\n" : "Stopped serving.\n") << std::flush;
    return finish(0);
}

} // namespace simdev
