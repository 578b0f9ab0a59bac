// The Darwin notify center across real processes: helper processes of one
// or two devices observe and post, and report through pipes. Each read has
// a reaper timeout so a missing delivery fails the test instead of hanging.
#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter.h>

#include <objc/NSObject.h>

#include "CFTestText.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Generous: these tests use real time on a shared machine.
constexpr double kReaperSeconds = 15;

struct Helper {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
};

class NotifyProcesses : public ::testing::Test {
protected:
    TempFolder folder_ { "cfnotify" };
    std::string base;

    void SetUp() override
    {
        ASSERT_FALSE(folder_.path().empty());
        base = folder_.path();
    }

    void TearDown() override
    {
        for (Helper& h : helpers_) {
            if (h.pid > 0) {
                ::kill(h.pid, SIGKILL);
                ::waitpid(h.pid, nullptr, 0);
            }
            if (h.out >= 0)
                ::close(h.out);
        }
        CFDeviceRootSet_np("");
    }

    std::string makeRoot(const std::string& name)
    {
        std::string root = base + "/" + name;
        fs::create_directories(root);
        return root;
    }

    // Starts the helper with `args` on the device at `root`, reading `in`
    // (when given) as its standard input.
    Helper& spawn(const std::string& root, std::vector<std::string> args, int in = -1)
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            if (in >= 0)
                ::dup2(in, STDIN_FILENO);
            ::setenv("INKWISP_DEVICE_ROOT", root.c_str(), 1);
            std::vector<char*> argv { const_cast<char*>(CFNOTIFY_HELPER) };
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(CFNOTIFY_HELPER, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        helpers_.push_back({ pid, fds[0], {} });
        return helpers_.back();
    }

    // An observing helper that has registered its observers.
    Helper& observer(const std::string& root, std::vector<std::string> args)
    {
        Helper& h = spawn(root, std::move(args));
        EXPECT_EQ(readLine(h), "ready");
        return h;
    }

    // The helper's next line, or nullopt when none came in time.
    static std::optional<std::string> readLine(Helper& h, double timeout = kReaperSeconds)
    {
        for (;;) {
            size_t newline = h.pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = h.pending.substr(0, newline);
                h.pending.erase(0, newline + 1);
                return line;
            }
            pollfd p { h.out, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(timeout * 1000)) <= 0)
                return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(h.out, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            h.pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Every line the helper has written so far, without waiting.
    static std::vector<std::string> linesSoFar(Helper& h)
    {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = readLine(h, 0))
            lines.push_back(*line);
        return lines;
    }

    static void post(const std::string& root, const std::string& name)
    {
        CFDeviceRootSet_np(root);
        AutoreleaseScope scope;
        CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), autoreleasedText(name),
                                             nullptr, nullptr, false);
    }

    // Stops the helper and waits until it is stopped.
    static void freeze(Helper& h)
    {
        ::kill(h.pid, SIGSTOP);
        int status = 0;
        ::waitpid(h.pid, &status, WUNTRACED);
    }

    // Whether the helper ended within `seconds`; one that did not is left
    // running for TearDown to kill.
    static bool exitsWithin(Helper& h, double seconds)
    {
        for (int waited = 0; waited < seconds * 100; ++waited) {
            if (::waitpid(h.pid, nullptr, WNOHANG) == h.pid) {
                h.pid = -1;
                return true;
            }
            ::usleep(10 * 1000);
        }
        return false;
    }

    // Lines of the device's system log that hold `text`.
    static int logLinesWith(const std::string& root, const std::string& text)
    {
        std::ifstream log(root + "/var/log/syslog");
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(text) != std::string::npos;
        return count;
    }

    static int waitExit(Helper& h)
    {
        int status = 0;
        ::waitpid(h.pid, &status, 0);
        h.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // A deque, so the references handed out stay valid as helpers are added.
    std::deque<Helper> helpers_;
};

TEST_F(NotifyProcesses, ReachesEveryObserverOfTheDeviceAndNoOtherDevice)
{
    std::string a = makeRoot("a"), b = makeRoot("b");
    Helper& a1 = observer(a, { "observe", "cftest.x" });
    Helper& a2 = observer(a, { "observe", "cftest.x", "cftest.y" });
    Helper& b1 = observer(b, { "observe", "cftest.x", "cftest.end" });

    post(a, "cftest.nobody");
    post(a, "cftest.x");
    EXPECT_EQ(readLine(a1), "got cftest.x");
    EXPECT_EQ(readLine(a2), "got cftest.x");

    Helper& poster = spawn(a, { "post", "cftest.y" });
    EXPECT_EQ(waitExit(poster), 0);
    EXPECT_EQ(readLine(a2), "got cftest.y");

    // Datagrams from one poster arrive in order, so had cftest.x leaked to
    // device b it would come first.
    post(b, "cftest.end");
    EXPECT_EQ(readLine(b1), "got cftest.end");
    EXPECT_TRUE(linesSoFar(a1).empty());
}

TEST_F(NotifyProcesses, ADeadObserverLeavesNothingThatBreaksLaterPosts)
{
    std::string a = makeRoot("a");
    Helper& doomed = observer(a, { "observe", "cftest.x" });
    Helper& survivor = observer(a, { "observe", "cftest.x" });
    fs::path staleSocket = fs::path(a) / "run/notify" / (std::to_string(doomed.pid) + ".sock");
    EXPECT_TRUE(fs::exists(staleSocket));
    EXPECT_EQ(fs::status(fs::path(a) / "run/notify").permissions() & fs::perms::all, fs::perms::owner_all);

    ::kill(doomed.pid, SIGKILL);
    waitExit(doomed);
    for (int i = 0; i < 2; ++i) {
        post(a, "cftest.x");
        EXPECT_EQ(readLine(survivor), "got cftest.x");
    }
    EXPECT_FALSE(fs::exists(staleSocket)) << "the poster removes a dead process's socket";
    EXPECT_TRUE(cfnotify::settleAll(kReaperSeconds));
}

// Processes that observe other names are not woken at all: their sockets
// read nothing until a name they observe is posted.
TEST_F(NotifyProcesses, APostReachesOnlyTheProcessesThatObserveItsName)
{
    std::string a = makeRoot("a");
    CFDeviceRootSet_np(a);
    Helper& target = observer(a, { "tally", "cftest.x" });
    std::vector<Helper*> bystanders;
    for (int i = 0; i < 3; ++i)
        bystanders.push_back(&observer(a, { "tally", "cftest.end", "cftest.y" }));
    std::vector<pid_t> expected { target.pid };
    EXPECT_EQ(cfnotify::observingProcesses("cftest.x"), expected);

    constexpr int kPosts = 5;
    for (int i = 0; i < kPosts; ++i)
        post(a, "cftest.x");
    Helper& poster = spawn(a, { "post", "cftest.x", std::to_string(kPosts) });
    EXPECT_EQ(waitExit(poster), 0);
    for (int i = 1; i <= 2 * kPosts; ++i)
        EXPECT_EQ(readLine(target), "got cftest.x after " + std::to_string(i) + " datagrams");

    post(a, "cftest.end");
    for (Helper* h : bystanders)
        EXPECT_EQ(readLine(*h), "got cftest.end after 1 datagrams");
    EXPECT_TRUE(linesSoFar(target).empty());
}

// A poster that keeps its folder and connections open still finds
// observers that start after it began posting, also after the device's run
// folder was cleared and made again.
TEST_F(NotifyProcesses, AnObserverThatStartsLaterGetsTheLaterPosts)
{
    std::string a = makeRoot("a");
    Helper& relay = observer(a, { "relay", "cftest.ping", "cftest.late" });
    post(a, "cftest.ping");
    post(a, "cftest.late");
    EXPECT_EQ(readLine(relay), "relayed");

    Helper& late = observer(a, { "observe", "cftest.late" });
    post(a, "cftest.late");
    EXPECT_EQ(readLine(late), "got cftest.late") << "from this process";
    post(a, "cftest.ping");
    EXPECT_EQ(readLine(relay), "relayed");
    EXPECT_EQ(readLine(late), "got cftest.late") << "from the relay, which posted before it started";

    ::kill(relay.pid, SIGKILL);
    waitExit(relay);
    ::kill(late.pid, SIGKILL);
    waitExit(late);
    fs::remove_all(fs::path(a) / "run");
    Helper& afresh = observer(a, { "observe", "cftest.late" });
    post(a, "cftest.late");
    EXPECT_EQ(readLine(afresh), "got cftest.late");
}

// What a dead observer registered goes: found by the next post of its name,
// or by the next process that starts observing anything.
TEST_F(NotifyProcesses, ADeadObserversRegistrationIsRemoved)
{
    std::string a = makeRoot("a");
    CFDeviceRootSet_np(a);
    Helper& survivor = observer(a, { "observe", "cftest.x" });
    for (bool byPost : { true, false }) {
        SCOPED_TRACE(byPost ? "removed by a post" : "removed by a process that starts observing");
        Helper& doomed = observer(a, { "observe", "cftest.x", "cftest.doomed" });
        pid_t pid = doomed.pid;
        ASSERT_EQ(cfnotify::observingProcesses("cftest.doomed"), std::vector<pid_t> { pid });
        ::kill(pid, SIGKILL);
        waitExit(doomed);
        if (byPost) {
            post(a, "cftest.x");
            EXPECT_EQ(readLine(survivor), "got cftest.x");
        } else {
            observer(a, { "observe", "cftest.other" });
        }
        EXPECT_TRUE(cfnotify::observingProcesses("cftest.doomed").empty());
        EXPECT_EQ(cfnotify::observingProcesses("cftest.x"), std::vector<pid_t> { survivor.pid });
        EXPECT_FALSE(fs::exists(fs::path(a) / "run/notify" / (std::to_string(pid) + ".sock")));
    }
}

TEST_F(NotifyProcesses, SettleWaitsForEverythingSentBeforeAndWhatHandlersPosted)
{
    std::string a = makeRoot("a");
    Helper& watcher = observer(a, { "observe", "cftest.burst", "slow.reply" });
    Helper& relay = observer(a, { "relay", "cftest.ping", "slow.reply" });

    // As many posts as a socket queue holds (about ten) with the ping.
    constexpr int kBurst = 8;
    for (int i = 0; i < kBurst; ++i)
        post(a, "cftest.burst");
    post(a, "cftest.ping");
    ASSERT_TRUE(cfnotify::settleAll(kReaperSeconds));

    int bursts = 0, replies = 0, hooks = 0;
    for (const std::string& line : linesSoFar(watcher)) {
        bursts += line == "got cftest.burst";
        replies += line == "got slow.reply";
        hooks += line == "hook";
    }
    EXPECT_EQ(bursts, kBurst);
    EXPECT_EQ(replies, 1) << "the relay's post in its handler was waited for too";
    EXPECT_GE(hooks, 1) << "the settle hook runs before each answer";
    std::vector<std::string> relayLines = linesSoFar(relay);
    EXPECT_NE(std::find(relayLines.begin(), relayLines.end(), "relayed"), relayLines.end());
}

// A burst read in one turn: each delivery's temporaries are gone before the
// next delivery runs.
TEST_F(NotifyProcesses, EachDeliveryEndsItsOwnTemporaries)
{
    std::string a = makeRoot("a");
    Helper& counter = observer(a, { "count", "cftest.apply" });
    freeze(counter);
    constexpr int kBurst = 8;
    for (int i = 0; i < kBurst; ++i)
        post(a, "cftest.apply");
    ::kill(counter.pid, SIGCONT);
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(readLine(counter), "alive 0") << "delivery " << i;
}

// Receivers that are stopped never hold up the poster: what does not fit
// a stopped receiver's queue is dropped at once, each with one log line,
// and nothing else is lost.
TEST_F(NotifyProcesses, APostNeverWaitsForAStoppedReceiver)
{
    std::string a = makeRoot("a");
    Helper& frozen = observer(a, { "observe", "cftest.x" });
    Helper& other = observer(a, { "observe", "cftest.x" });
    freeze(frozen);

    // Three times what a queue holds. A post that waited for room would
    // wait its 3 s send timeout some twenty times.
    constexpr int kPosts = 30;
    Helper& poster = spawn(a, { "post", "cftest.x", std::to_string(kPosts) });
    ASSERT_TRUE(exitsWithin(poster, kReaperSeconds)) << "the poster waited for the stopped receiver";

    ::kill(frozen.pid, SIGCONT);
    CFDeviceRootSet_np(a);
    ASSERT_TRUE(cfnotify::settleAll(kReaperSeconds));
    for (Helper* h : { &frozen, &other }) {
        int dropped = logLinesWith(a, "cftest.x dropped for process " + std::to_string(h->pid) + ": its queue is full");
        std::vector<std::string> lines = linesSoFar(*h);
        auto delivered = std::count(lines.begin(), lines.end(), "got cftest.x");
        EXPECT_EQ(delivered + dropped, kPosts) << "each post is delivered or logged as dropped";
        if (h == &frozen) {
            EXPECT_GT(dropped, 0);
        }
    }
}

TEST_F(NotifyProcesses, WorksUnderADeviceRootLongerThanASocketAddress)
{
    std::string root = makeRoot(std::string(60, 'd') + "/" + std::string(60, 'e') + "/device");
    ASSERT_GT(root.size() + std::string("/run/notify/12345.sock").size(), 108u);
    Helper& h = observer(root, { "observe", "cftest.deep" });
    post(root, "cftest.deep");
    EXPECT_EQ(readLine(h), "got cftest.deep");
    EXPECT_TRUE(cfnotify::settleAll(kReaperSeconds));
}

TEST_F(NotifyProcesses, SettlingADeviceWithNobodyObservingIsImmediate)
{
    CFDeviceRootSet_np(makeRoot("empty"));
    EXPECT_TRUE(cfnotify::settleAll(0));
}

// Processes that register all at once, each after the free slots the
// others are after at the same moment, and all joining a device that has
// no registry yet: every registration is there afterwards.
TEST_F(NotifyProcesses, ManyProcessesRegisteringAtOnceLoseNoRegistration)
{
    std::string a = makeRoot("a");
    CFDeviceRootSet_np(a);
    constexpr int kProcesses = 16, kNames = 48;
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<Helper*> helpers;
    for (int i = 0; i < kProcesses; ++i)
        helpers.push_back(&spawn(a, { "many", "cftest.burst" + std::to_string(i), std::to_string(kNames) }, go[0]));
    ::close(go[0]);
    std::string start(kProcesses, 'g');
    ASSERT_EQ(::write(go[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ::close(go[1]);
    for (Helper* h : helpers)
        ASSERT_EQ(readLine(*h), "ready");
    std::vector<std::string> lost;
    for (int i = 0; i < kProcesses; ++i) {
        for (int n = 0; n < kNames; ++n) {
            std::string name = "cftest.burst" + std::to_string(i) + "." + std::to_string(n);
            if (cfnotify::observingProcesses(name) != std::vector<pid_t> { helpers[i]->pid })
                lost.push_back(name);
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " registrations lost, the first " << lost.front();
    post(a, "cftest.burst3.7");
    EXPECT_EQ(readLine(*helpers[3]), "got cftest.burst3.7");
}

// The registry as a fault leaves it. The file holds a magic, the table's
// segment id at byte 8 and a token; the table is a 64-byte header (the
// high-water mark at byte 24, the count at byte 32) and then the slots.
struct RegistryFault {
    const char* title;
    std::function<void(const fs::path& file, pid_t live)> apply;
};
void PrintTo(const RegistryFault& f, std::ostream* out) { *out << f.title; }

constexpr size_t kTableSlots = 4096;

// The table the file names, attached; nullptr when it names none.
uint8_t* attachTable(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char record[32] = {};
    in.read(record, sizeof record);
    int32_t segment = -1;
    std::memcpy(&segment, record + 8, sizeof segment);
    void* table = ::shmat(segment, nullptr, 0);
    return table == reinterpret_cast<void*>(-1) ? nullptr : static_cast<uint8_t*>(table);
}

void overwriteFile(const fs::path& file, const std::string& bytes)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string noise(size_t length)
{
    std::mt19937 random(18);
    std::string bytes(length, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void changeTable(const fs::path& file, const std::function<void(uint8_t*)>& change)
{
    uint8_t* table = attachTable(file);
    ASSERT_NE(table, nullptr) << "the file names no table";
    change(table);
    ::shmdt(table);
}

const RegistryFault kRegistryFaults[] = {
    { "FileTruncated", [](const fs::path& file, pid_t) { ASSERT_EQ(::truncate(file.c_str(), 0), 0); } },
    { "FileReplaced",
      [](const fs::path& file, pid_t) {
          std::ofstream(file.string() + ".new") << "";
          fs::rename(file.string() + ".new", file);
      } },
    { "FileRemoved", [](const fs::path& file, pid_t) { fs::remove(file); } },
    { "RandomBytesOverTheFile", [](const fs::path& file, pid_t) { overwriteFile(file, noise(32)); } },
    { "SlotsZeroed",
      [](const fs::path& file, pid_t) {
          changeTable(file, [](uint8_t* table) { std::memset(table + 64, 0, kTableSlots * 8); });
      } },
    { "RandomBytesOverTheTable",
      [](const fs::path& file, pid_t) {
          changeTable(file, [](uint8_t* table) {
              std::string bytes = noise(64 + kTableSlots * 8);
              std::memcpy(table, bytes.data(), bytes.size());
          });
      } },
    { "FullOfALiveProcess",
      [](const fs::path& file, pid_t live) {
          changeTable(file, [live](uint8_t* table) {
              uint32_t added = 0;
              for (uint32_t i = 0; i < kTableSlots; ++i) {
                  uint64_t slot;
                  std::memcpy(&slot, table + 64 + i * 8, 8);
                  if (slot != 0)
                      continue;
                  slot = (static_cast<uint64_t>(live) << 32) | (0x9e3779b9u * (i + 1));
                  std::memcpy(table + 64 + i * 8, &slot, 8);
                  ++added;
              }
              uint32_t used = kTableSlots, count;
              std::memcpy(&count, table + 32, 4);
              count += added;
              std::memcpy(table + 24, &used, 4);
              std::memcpy(table + 32, &count, 4);
          });
      } },
};

class RegistryFaults : public NotifyProcesses, public ::testing::WithParamInterface<RegistryFault> { };

// Whatever happened to the registry, no process crashes and no post is
// lost: the poster that had the registry open reaches at once the process
// that observed before the fault, and that one, a process that starts
// observing after it and posters that start after it all reach each other.
// Where the table could be made anew, the observers are recorded again.
TEST_P(RegistryFaults, NoPostIsLostAndTheObserversAreRecordedAgain)
{
    std::string a = makeRoot("a");
    fs::path file = fs::path(a) / "run/notify/registry";
    Helper& before = observer(a, { "relay", "cftest.x", "cftest.y" });
    post(a, "cftest.nobody");
    GetParam().apply(file, before.pid);
    if (HasFatalFailure())
        return;
    post(a, "cftest.x");
    EXPECT_EQ(readLine(before), "relayed") << "from the poster that had the registry open";

    Helper& after = observer(a, { "observe", "cftest.y" });
    for (const char* name : { "cftest.x", "cftest.y" }) {
        Helper& poster = spawn(a, { "post", name });
        EXPECT_EQ(waitExit(poster), 0);
    }
    EXPECT_EQ(readLine(before), "relayed") << "from a poster that started after the fault";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(readLine(after), "got cftest.y") << "relayed, then from a poster that started after the fault";

    if (std::string(GetParam().title) != "FullOfALiveProcess") {
        CFDeviceRootSet_np(a);
        EXPECT_EQ(cfnotify::observingProcesses("cftest.x"), std::vector<pid_t> { before.pid });
        EXPECT_EQ(cfnotify::observingProcesses("cftest.y"), std::vector<pid_t> { after.pid });
    }
    EXPECT_TRUE(cfnotify::settleAll(kReaperSeconds));
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryFaults, ::testing::ValuesIn(kRegistryFaults),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
