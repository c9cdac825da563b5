// The one-shot fetch against a real server on 127.0.0.1: what reaches the callback, and how often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AutoProcess.h"
#include "http_server.h"
#include "peak_memory.h"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

struct Tag {
    int id = 0;
};

struct Call {
    int tag;
    bool ok;
    std::string payload;
};

/// Records every call; the fetch runs on this thread, so no lock is needed.
struct Recorder {
    std::vector<Call> calls;
    auto callback() {
        return [this](const Tag& tag, bool ok, const std::string& payload) {
            calls.push_back({tag.id, ok, payload});
        };
    }
};

const HttpTimeouts short_timeouts{2, 1};
constexpr std::uint64_t limit = std::uint64_t(64) << 20;

class Fetch : public testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("body\0bytes", 10), "application/octet-stream");
        });
        for (int status : {204, 404, 500}) {
            s.Get("/status/" + std::to_string(status),
                  [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
        }
        s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
        s.Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/ok" : "/hop/" + std::to_string(left - 1));
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(testsupport::gzip(std::string(5000, 'z') + "end"), "application/octet-stream");
        });
        s.Get("/zstd", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Content-Encoding", "zstd");
            res.set_content(req.get_header_value("Accept-Encoding"), "application/octet-stream");
        });
        s.Get("/accept-encoding", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Accept-Encoding"), "application/octet-stream");
        });
        s.Get("/broken-gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content("this is not gzip", "application/octet-stream");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        s.Get("/stall", server_.stall());
        // Headers, then silence.
        s.Get("/silent-body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10, "text/plain", [this](size_t, size_t, httplib::DataSink&) {
                server_.wait_until_stopped();
                return false;
            });
        });
        // One byte every 2 s: slower than a byte per second, but never silent for a whole stall period.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(3, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                }
                sink.write(&"abc"[offset], 1);
                return true;
            });
        });
        for (std::uint64_t size : {limit, limit + 1, std::uint64_t(2) << 30}) {
            s.Get("/zeros/" + std::to_string(size), [size](const httplib::Request&, httplib::Response& res) {
                res.set_header("Content-Encoding", "gzip");
                res.set_content(testsupport::gzip_zeros(size), "application/octet-stream");
            });
        }
        s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            targets_.push_back(req.target);
            res.set_content("seen", "text/plain");
        });
        server_.start();
    }

    std::vector<Call> fetch(const std::string& url) {
        Recorder recorder;
        get_cloud(url, recorder.callback(), Tag{7}, short_timeouts);
        return recorder.calls;
    }

    testsupport::HttpServer server_;
    std::vector<std::string> targets_;  // written by the server's thread; read after the fetch returned
};

TEST_F(Fetch, StatusDecidesBetweenBodyAndStatusText) {
    struct Case {
        std::string path;
        bool ok;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"/ok", true, std::string("body\0bytes", 10)},
        {"/status/404", false, "返回值为:404"},
        {"/status/500", false, "返回值为:500"},
        {"/status/204", false, "返回值为:204"},
        {"/no-location", false, "返回值为:302"},
        {"/hop/29", true, std::string("body\0bytes", 10)},  // 30 redirects: the most allowed
        {"/gzip", true, std::string(5000, 'z') + "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Call> calls = fetch(server_.base_url() + c.path);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tag, 7);
        EXPECT_EQ(calls[0].ok, c.ok);
        EXPECT_EQ(calls[0].payload, c.payload);
    }
}

TEST_F(Fetch, FailedRequestsReachTheCallbackOnceWithTheError) {
    struct Case {
        std::string url;
        std::string error_part;
    };
    int closed_port = [] {
        testsupport::HttpServer closed;
        closed.start();
        return closed.port();
    }();
    const std::vector<Case> cases = {
        {server_.base_url() + "/hop/30", "edirect"},  // one redirect too many
        {server_.base_url() + "/loop", "edirect"},
        {server_.base_url() + "/stall", "1秒内没有收到任何数据"},
        {server_.base_url() + "/silent-body", "1秒内没有收到任何数据"},
        {server_.base_url() + "/broken-gzip", ""},
        {server_.base_url() + "/to-file", "file"},  // redirects too reach only http and https
        {"http://mods.sarnquill.invalid/mods.json", "resolve"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<Call> calls = fetch(c.url);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tag, 7);
        EXPECT_FALSE(calls[0].ok);
        EXPECT_THAT(calls[0].payload, Not(StartsWith("返回值为")));
        EXPECT_FALSE(calls[0].payload.empty());
        EXPECT_THAT(calls[0].payload, HasSubstr(c.error_part));
    }
}

TEST_F(Fetch, OnlyAbsoluteHttpUrlsAreRequested) {
    const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
    const std::vector<std::string> bad = {authority + "/ok",
                                          "http:/" + authority + "/ok",
                                          "http:" + authority + "/ok",
                                          "//" + authority + "/ok",
                                          "http:///ok",
                                          "http://",
                                          "http://user@/ok",
                                          "http://:80/ok",
                                          "ftp://" + authority + "/ok",
                                          "file:///etc/hostname",
                                          "not a url",
                                          ""};
    for (const std::string& url : bad) {
        SCOPED_TRACE(url);
        std::vector<Call> calls = fetch(url);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].ok);
        EXPECT_EQ(calls[0].payload, "无效的URL:" + url);
    }
    EXPECT_EQ(server_.requests(), 0);
    for (const std::string& url :
         std::vector<std::string>{"HTTP://" + authority + "/ok", "http://me@" + authority + "/ok"}) {
        SCOPED_TRACE(url);
        std::vector<Call> calls = fetch(url);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].ok);
    }
}

TEST_F(Fetch, ABodyIsHeldUpToTheLimitAfterDecoding) {
    std::vector<Call> at_limit = fetch(server_.base_url() + "/zeros/" + std::to_string(limit));
    ASSERT_EQ(at_limit.size(), 1u);
    EXPECT_TRUE(at_limit[0].ok);
    EXPECT_EQ(at_limit[0].payload.size(), limit);
    EXPECT_EQ(at_limit[0].payload.find_first_not_of('\0'), std::string::npos);
    at_limit.clear();

    std::vector<Call> over = fetch(server_.base_url() + "/zeros/" + std::to_string(limit + 1));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_FALSE(over[0].ok);
    EXPECT_EQ(over[0].payload, "回复过大:解码后超过64 MiB");

    // A 2 MB reply that decodes to 2 GiB: refused at the limit, without holding more than it.
#ifdef __linux__
    testsupport::PeakMemoryRise rise;
#endif
    std::vector<Call> bomb = fetch(server_.base_url() + "/zeros/" + std::to_string(std::uint64_t(2) << 30));
    ASSERT_EQ(bomb.size(), 1u);
    EXPECT_FALSE(bomb[0].ok);
    EXPECT_EQ(bomb[0].payload, "回复过大:解码后超过64 MiB");
#ifdef __linux__
    std::printf("peak memory rose by %ld KiB for the bomb\n", rise.kib());
    EXPECT_LT(rise.kib(), long(limit >> 10) + 64 * 1024);
#endif
}

TEST_F(Fetch, ZstdIsNeitherAnnouncedNorDecoded) {
    // Its decoder may keep a window of 128 MiB beside the body.
    std::vector<Call> announced = fetch(server_.base_url() + "/accept-encoding");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_THAT(announced[0].payload, HasSubstr("gzip"));
    EXPECT_THAT(announced[0].payload, Not(HasSubstr("zstd")));
    std::vector<Call> zstd = fetch(server_.base_url() + "/zstd");
    ASSERT_EQ(zstd.size(), 1u);
    EXPECT_FALSE(zstd[0].ok);
    EXPECT_EQ(zstd[0].payload, "不支持的内容编码:zstd");
}

TEST_F(Fetch, AReplyThatKeepsTricklingIsNeverCut) {
    Recorder recorder;
    get_cloud(server_.base_url() + "/trickle", recorder.callback(), Tag{5}, HttpTimeouts{2, 3});
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].ok) << recorder.calls[0].payload;
    EXPECT_EQ(recorder.calls[0].payload, "abc");
}

TEST(EncodeUrl, EscapesWhatAUrlCannotCarry) {
    struct Case {
        std::string url, encoded;
    };
    for (const Case& c : std::vector<Case>{
             {"http://h/a b", "http://h/a%20b"},
             {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
             {std::string("/\t\x01\x7f\0", 5), "/%09%01%7F%00"},
             {"/更新", "/%E6%9B%B4%E6%96%B0"},
             {"/%41%4a%zz%4%", "/%41%4a%25zz%254%25"},
             {"http://u@h:1/p?q=1&r=[x];s#f:!$'()*+,=~-._", "http://u@h:1/p?q=1&r=[x];s#f:!$'()*+,=~-._"},
         }) {
        EXPECT_EQ(encode_url(c.url), c.encoded) << c.url;
    }
}

TEST(FetchTls, SelfSignedCertificateIsRefused) {
    testsupport::HttpServer server(testsupport::HttpServer::Scheme::https);
    server.server().Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    server.start();

    // The server itself works: a client that skips verification gets the page.
    httplib::SSLClient client("127.0.0.1", server.port());
    client.enable_server_certificate_verification(false);
    auto direct = client.Get("/");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->body, "hi");

    Recorder recorder;
    get_cloud(server.base_url() + "/", recorder.callback(), Tag{1}, short_timeouts);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_FALSE(recorder.calls[0].ok);
    EXPECT_THAT(recorder.calls[0].payload, HasSubstr("certificate"));
}

TEST_F(Fetch, NonAsciiAndSpacesArePercentEncodedOnTheWire) {
    std::vector<Call> calls = fetch(server_.base_url() + "/files/RA3mods/更新日志.txt");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ok);
    fetch(server_.base_url() + "/a b/%41?q=1&r=é#frag");
    fetch(server_.base_url() + "/odd/\"<>\\^`{|}\t\x7f%zz");
    ASSERT_EQ(targets_.size(), 3u);
    EXPECT_EQ(targets_[0], "/files/RA3mods/%E6%9B%B4%E6%96%B0%E6%97%A5%E5%BF%97.txt");
    EXPECT_EQ(targets_[1], "/a%20b/%41?q=1&r=%C3%A9");  // the fragment never leaves the client
    EXPECT_EQ(targets_[2], "/odd/%22%3C%3E%5C%5E%60%7B%7C%7D%09%7F%25zz");
}

TEST_F(Fetch, CallbackThatThrowsOnAReplyIsCalledAgainWithItsError) {
    for (const std::string path : {"/ok", "/status/404"}) {
        SCOPED_TRACE(path);
        std::vector<Call> calls;
        auto throws_once = [&](const Tag& tag, bool ok, const std::string& payload) {
            calls.push_back({tag.id, ok, payload});
            if (calls.size() == 1) {
                throw std::runtime_error("cannot read it");
            }
        };
        get_cloud(server_.base_url() + path, throws_once, Tag{3}, short_timeouts);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].tag, 3);
        EXPECT_FALSE(calls[1].ok);
        EXPECT_EQ(calls[1].payload, "cannot read it");
    }
}

TEST_F(Fetch, ErrorsFromTheSecondCallOrAfterAFailedRequestLeaveGetCloud) {
    struct Case {
        std::string url;
        size_t calls;
    };
    const std::vector<Case> cases = {
        {server_.base_url() + "/ok", 2},        // reply, then its error: both throw
        {"http://mods.sarnquill.invalid/", 1},  // the failure's own call throws
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        size_t calls = 0;
        auto always_throws = [&](const Tag&, bool, const std::string&) {
            ++calls;
            throw std::runtime_error("call " + std::to_string(calls));
        };
        EXPECT_THROW(get_cloud(c.url, always_throws, Tag{}, short_timeouts), std::runtime_error);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
