// The device soak: boots a device in a temporary folder, runs CYCLES whole
// cycles (default 200) on one app, and checks that the resident memory and
// the open descriptors of every device process stay flat: each process's
// figures after the warm-up cycles against its figures at the end.
//
//     inkwisp-soak [CYCLES]
//
// Prints one line per process and exits non-zero when a cycle does not
// come back or a process grows by more than the allowance below. Run by
// `./dev soak`; it takes real time, so it is not part of the suite.
#include "DeviceFixture.h"
#include "DeviceProcesses.h"
#include "TempFolder.h"

#include "Bitmap.h"
#include "Files.h"
#include "Plist.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

constexpr char App[] = "com.example.soak.app";
constexpr int WarmUpCycles = 10;
// Allowed growth from the warm-up to the end: allocator slack, not a leak
// of one object a cycle (200 cycles of a 3.5 MB drawing would be 700 MB).
constexpr long RssAllowanceKiB = 8 * 1024;
constexpr long DescriptorAllowance = 0;

std::string root;

bool ok(const std::vector<std::string>& args)
{
    std::vector<std::string> words = { "--root", root };
    words.insert(words.end(), args.begin(), args.end());
    e2e::Result r = e2e::runCommand(words);
    if (r.status != 0)
        std::fprintf(stderr, "soak: inkwisp-device %s failed: %s", args[0].c_str(), r.err.c_str());
    return r.status == 0;
}

std::string output(const std::vector<std::string>& args)
{
    std::vector<std::string> words = { "--root", root };
    words.insert(words.end(), args.begin(), args.end());
    std::string out = e2e::runCommand(words).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Returns seen in the system log so far, read from its file (the log
// grows with every cycle, so only what is new is read).
size_t returnsSeen()
{
    static size_t offset = 0, count = 0;
    std::ifstream log(root + "/var/log/syslog", std::ios::binary);
    log.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    while (std::getline(log, line)) {
        if (log.eof())
            break; // a line still being written; read it next time
        offset += line.size() + 1;
        if (line.find("Inkwisp: open original app") != std::string::npos)
            ++count;
    }
    return count;
}

bool cycle()
{
    size_t before = returnsSeen();
    if (output({ "fire" }) != "handled: started")
        return false;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (returnsSeen() > before && output({ "front" }) == App)
            return ok({ "settle" });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "soak: a cycle did not come back within 60 s\n");
    return false;
}

std::map<std::string, e2e::ProcessUse> measure()
{
    std::map<std::string, e2e::ProcessUse> use;
    for (const auto& [name, pid] : e2e::deviceProcesses(root))
        if (auto u = e2e::processUse(pid))
            use[name] = *u;
    return use;
}

} // namespace

int main(int argc, char** argv)
{
    int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
    if (cycles <= WarmUpCycles) {
        std::fprintf(stderr, "usage: inkwisp-soak [CYCLES > %d]\n", WarmUpCycles);
        return 2;
    }
    TempFolder temp("inkwisp-soak");
    if (temp.path().empty())
        return 1;
    std::string folder = temp.path();
    root = folder + "/device";

    std::string bundle = folder + "/" + App + ".app";
    simdev::Plist info = simdev::Plist::dictionary();
    info.setString("CFBundleIdentifier", App);
    info.setString("CFBundleExecutable", "SoakApp");
    info.setString("CFBundleDisplayName", "Soak App");
    for (const CFExpected_np<>& ready :
         { simdev::makeFolders(bundle), info.writeFile(bundle + "/Info.plist"),
           simdev::writePngFile(bundle + "/Default.png", simdev::Bitmap::filled(750, 1334, 230, 240, 200)) }) {
        if (!ready) {
            std::fprintf(stderr, "soak: %s\n", ready.error().message.c_str());
            return 1;
        }
    }

    int status = 0;
    std::map<std::string, e2e::ProcessUse> warm;
    if (!(ok({ "boot" }) && ok({ "install", bundle }) && ok({ "launch", App }) && ok({ "settle" })))
        status = 1;
    auto started = std::chrono::steady_clock::now();
    for (int i = 1; status == 0 && i <= cycles; ++i) {
        if (!cycle()) {
            std::fprintf(stderr, "soak: cycle %d failed\n", i);
            status = 1;
        }
        if (i == WarmUpCycles)
            warm = measure();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (status == 0) {
        auto end = measure();
        std::printf("soak: %d cycles in %.0f s; resident memory and descriptors after cycle %d -> after cycle %d\n",
                    cycles, seconds, WarmUpCycles, cycles);
        for (const auto& [name, after] : end) {
            auto it = warm.find(name);
            if (it == warm.end()) {
                std::printf("  %-28s started after the warm-up\n", name.c_str());
                status = 1;
                continue;
            }
            const e2e::ProcessUse& before = it->second;
            bool flat = after.rssKiB - before.rssKiB <= RssAllowanceKiB
                && after.descriptors - before.descriptors <= DescriptorAllowance;
            std::printf("  %-28s RSS %7ld -> %7ld KiB (%+ld)   fds %3ld -> %3ld   %s\n", name.c_str(), before.rssKiB,
                        after.rssKiB, after.rssKiB - before.rssKiB, before.descriptors, after.descriptors,
                        flat ? "flat" : "GROWS");
            if (!flat)
                status = 1;
        }
        for (const auto& [name, before] : warm)
            if (!end.count(name)) {
                std::printf("  %-28s gone by the end\n", name.c_str());
                status = 1;
            }
    }
    ok({ "shutdown" });
    if (status != 0) {
        temp.keep();
        std::fprintf(stderr, "soak: the device is kept in %s\n", root.c_str());
    }
    return status;
}
