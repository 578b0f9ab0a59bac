// The live page's server against clients that misbehave, over raw sockets:
// clients that send their requests a byte at a time, a chunked body, pages
// that go away while they stream, a device booted again under the server,
// a second serve of the same device or on the same port, and touch
// batches at SpringBoard's limit. The page's own side (its reconnecting)
// is tested in the browser (tests/browser).
#include "DeviceFixture.h"
#include "ServeProcess.h"

#include "Files.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr char App[] = "com.example.serve.app";

class Serve : public DeviceFixture {
protected:
    void bootAndServe()
    {
        boot();
        install(TestApp::named(App));
        expectOk({ "launch", App });
        ASSERT_TRUE(serve_.start(root_)) << serve_.output();
    }

    // A touch request's body of `stages` lines of PHASE X Y.
    static std::string touchBody(size_t stages, const std::string& coordinate)
    {
        std::string body;
        for (size_t i = 0; i < stages; ++i)
            body += std::string(i == 0 ? "began" : "moved") + " " + coordinate + " " + coordinate + "\n";
        return body;
    }

    HttpAnswer post(const std::string& path, const std::string& body)
    {
        return serve_.send(serve_.head("POST", path) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                           + body);
    }

    ServeProcess serve_;
};

// Whether the server has closed `fd`, waiting up to `seconds`.
bool closedByServer(int fd, double seconds)
{
    char byte;
    pollfd p { fd, POLLIN, 0 };
    return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// More clients than the server has workers, each sending its request a
// byte a second: a request from anyone else is still answered, and each
// slow client is cut off once its time for a request is up.
TEST_F(Serve, ClientsSendingAByteASecondDoNotStallTheServer)
{
    bootAndServe();
    std::vector<int> slow;
    for (int i = 0; i < 100; ++i) {
        int fd = serve_.connect();
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    std::atomic<bool> done { false };
    std::thread trickle([&] {
        const std::string request = "GET /device HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'x');
        for (size_t at = 0; !done && at < request.size(); ++at) {
            for (int fd : slow)
                ::send(fd, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    HttpAnswer answer = serve_.get("/device", 60);
    EXPECT_EQ(answer.status, 200) << "a request behind the slow clients was not answered";
    for (int fd : slow)
        EXPECT_TRUE(closedByServer(fd, 60)) << "a client still sending its headers after a minute was kept";
    done = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
}

// A chunked body is refused from its headers, before any of it is read.
TEST_F(Serve, AChunkedBodyIsRefusedBeforeItIsRead)
{
    bootAndServe();
    // One chunk and no end: a server that reads the body waits for more.
    HttpAnswer answer = serve_.send(serve_.head("POST", "/touch") + "Transfer-Encoding: chunked\r\n\r\n" + "400\r\n"
                                        + std::string(1024, 'x') + "\r\n",
                                    30);
    EXPECT_EQ(answer.status, 411) << answer.headers << "\n" << answer.body;
    EXPECT_NE(answer.body.find("Content-Length"), std::string::npos) << answer.body;
}

// The push channel takes eight pages; one that goes gives its place to the
// next at once, long before the stream's heartbeat (ten seconds).
TEST_F(Serve, AStreamWhosePageWentGivesUpItsPlace)
{
    bootAndServe();
    auto openStream = [&] {
        int fd = serve_.connect();
        std::string request = serve_.head("GET", "/events");
        request.replace(request.find("Connection: close"), 17, "Accept: text/event-stream");
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
        char buffer[64] = {};
        pollfd p { fd, POLLIN, 0 };
        int status = poll(&p, 1, 30000) > 0 && recv(fd, buffer, sizeof buffer - 1, 0) > 12 ? std::atoi(buffer + 9) : 0;
        return std::pair { fd, status };
    };
    for (int round = 0; round < 2; ++round) {
        std::vector<int> streams;
        for (int i = 0; i < 8; ++i) {
            // The places the last round's streams held come free as they go.
            auto [fd, status] = openStream();
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 status == 503 && std::chrono::steady_clock::now() < end;) {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::tie(fd, status) = openStream();
            }
            EXPECT_EQ(status, 200) << "round " << round << ", stream " << i;
            streams.push_back(fd);
        }
        auto [ninth, status] = openStream();
        EXPECT_EQ(status, 503) << "a ninth stream";
        close(ninth);
        for (int fd : streams)
            close(fd);
    }
}

// Booted again, the device counts its frames from the start: the server
// shows the new boot's screen, not the picture it kept of the last boot's
// frame of the same number.
TEST_F(Serve, TheScreenAfterABootIsTheNewBootsScreen)
{
    boot();
    ASSERT_TRUE(serve_.start(root_)) << serve_.output();
    HttpAnswer first = serve_.get("/screen.png");
    ASSERT_EQ(first.status, 200);
    expectOk({ "shutdown" });
    // A new icon on the home screen, same frame numbers.
    install(TestApp::named(App));
    boot();
    simdev::Bitmap expected = screenshot();
    std::optional<simdev::Bitmap> served;
    EXPECT_TRUE(waitUntil(
        [&] {
            HttpAnswer now = serve_.get("/screen.png");
            served = simdev::decodePng(now.body);
            return served && served->rgba == expected.rgba;
        },
        30))
        << "the server still shows another picture than the device's screen";
}

// Two serves of one device: the first to stop leaves the other's session
// live. A third on a port in use says so in one line and ends.
TEST_F(Serve, EachServeKeepsItsOwnSessionAndABusyPortIsRefused)
{
    bootAndServe();
    ServeProcess second;
    ASSERT_TRUE(second.start(root_)) << second.output();

    ServeProcess busy;
    EXPECT_FALSE(busy.start(root_, { "--port", std::to_string(serve_.port()) }));
    auto status = busy.waitForExit(30);
    ASSERT_TRUE(status) << "a serve on a port in use kept running";
    EXPECT_EQ(*status, 1);
    std::string said = busy.output();
    EXPECT_NE(said.find("in use"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;

    ASSERT_TRUE(serve_.signal(SIGINT));
    ASSERT_TRUE(serve_.waitForExit(30));
    ASSERT_EQ(expectOk({ "fire" }), "handled: started");
    EXPECT_TRUE(waitUntil([&] { return log().find("inkwisppanel: drawing by hand") != std::string::npos; }, 60))
        << "the panel did not draw by hand for the serve still running; log:\n"
        << log();
}

// status names the serves of a device; a serve told to shut the device down
// with it does so on SIGTERM, and says so when it starts.
TEST_F(Serve, StatusNamesTheServeAndShutdownOnStopEndsTheDevice)
{
    boot();
    expectOk({ "shutdown" });
    EXPECT_NE(expectOk({ "status" }).find("live page: not served"), std::string::npos);
    boot();
    ASSERT_TRUE(serve_.start(root_, { "--port", "0", "--shutdown-on-stop" })) << serve_.output();
    EXPECT_NE(serve_.output().find("Ctrl-C stops serving and shuts the device down."), std::string::npos)
        << serve_.output();
    EXPECT_NE(expectOk({ "status" }).find("live page: served by pid " + std::to_string(serve_.pid())),
              std::string::npos);

    ASSERT_TRUE(serve_.signal(SIGTERM));
    auto status = serve_.waitForExit(60);
    ASSERT_TRUE(status) << "serve did not stop on SIGTERM";
    EXPECT_EQ(*status, 0) << serve_.output();
    std::string after = expectOk({ "status" });
    EXPECT_NE(after.find("state: shut down"), std::string::npos) << after;
    EXPECT_NE(after.find("live page: not served"), std::string::npos) << after;
}

// Whatever touch batch the server accepts, SpringBoard takes: the longest
// batch of the longest coordinates goes through, one stage more is refused
// by the server itself, saying why.
TEST_F(Serve, ATouchBatchTheServerAcceptsReachesTheApp)
{
    bootAndServe();
    const std::string longest = "1." + std::string(30, '0');
    struct Case {
        size_t stages;
        std::string coordinate;
        int status;
    };
    for (const Case& c : { Case { 512, longest, 200 }, Case { 513, "10", 413 }, Case { 1025, "10", 413 } }) {
        HttpAnswer answer = post("/touch", touchBody(c.stages, c.coordinate));
        EXPECT_EQ(answer.status, c.status) << c.stages << " stages of " << c.coordinate << ": " << answer.body;
        if (c.status == 413) {
            EXPECT_NE(answer.body.find("at most 512 stages"), std::string::npos) << answer.body;
        }
    }
}

} // namespace
} // namespace e2e
