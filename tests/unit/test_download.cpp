// The streamed download against real servers on 127.0.0.1: what is reported, in which order, and what is
// left on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "AutoProcess.h"
#include "download_outcome.h"
#include "file_contents.h"
#include "http_server.h"
#include "loopback_listener.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testsupport::DownloadOutcome;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Two seconds to connect and one second without data. The second number appears in the expected
// messages ("1秒内..."), so changing it means changing those too.
const HttpTimeouts short_timeouts{2, 1};

DownloadOutcome download(const std::string& url, const std::string& path,
                         const HttpTimeouts& timeouts = short_timeouts) {
    return testsupport::record_download(url, path, timeouts);
}

std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The letters repeat every 26 bytes. A shorter pattern is always the start of a longer
        // one, so `pattern(1500)` is also the first half of `pattern(3000)`.
        data[i] = static_cast<char>('a' + i % 26);
    }
    return data;
}

/// A server that answers each connection with a reply written by hand, byte for byte, and then closes it:
/// for the replies a well-behaved server library will not send.
class RawServer {
public:
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        // Listening starts before the constructor returns, so a client can connect at once even if
        // the thread has not reached `accept` yet.
        fd_ = testsupport::listen_on_loopback(port_, SOCK_STREAM, 4);
        if (fd_ < 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        // Started last, because `serve` uses the socket and the reply as soon as it runs.
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        // The flag is set before the socket is shut down, so a thread woken from `accept`, or one
        // just finishing a client, finds it set and leaves its loop. The join then makes sure that
        // nobody uses the members any more.
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void serve() {
        // Connections are served one after another; a failing `accept`, as after the shutdown,
        // ends the thread.
        while (!stopping_) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string request;
            char buffer[4096];
            // The request is read up to the blank line that ends its headers, in as many pieces as
            // it arrives. Closing a socket with unread input can reset the connection and cost the
            // client the reply.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            // MSG_NOSIGNAL turns a client that has already gone into an error return instead of a
            // SIGPIPE that would end the test program.
            send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            // The close is what cuts a reply short: with 3000 bytes announced and 1500 sent, the
            // client sees the connection end in mid-body.
            close(client);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string chunked(const std::string& body) {
    std::string out;
    // 3000 bytes become four chunks of 700, whose size line reads 2bc, and one of 200, written c8.
    // An empty body skips the loop and yields only the closing chunk.
    for (size_t offset = 0; offset < body.size(); offset += 700) {
        std::string piece = body.substr(offset, 700);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The fixture starts a real HTTP server for each test. Its handlers read `body_` when a request
// comes in, so a test can change the body before it downloads, and they note in the other members
// what the client sent.
class Download : public testing::Test {
protected:
    // All routes are registered before the server starts. Their order matters, as the library
    // takes the first pattern that matches.
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/files/mod.7z", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            // Kept so that a test can check which encoding the client asked for.
            accept_encoding_ = req.get_header_value("Accept-Encoding");
            res.set_content(body_, "application/octet-stream");
        });
        s.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.status = 302;
            res.set_header("Location", "/files/mod.7z");
            res.set_content("moved", "text/plain");  // a length of its own, which must not count
        });
        s.Get("/missing.7z", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get(R"(/chunked(404)?\.7z)", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            // The optional group is empty for /chunked.7z, which keeps status 200, and holds "404"
            // for /chunked404.7z.
            if (req.matches[1].length() > 0) {
                res.status = 404;
            }
            // A chunked reply carries no Content-Length, which is the point of both paths.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                sink.write("abc", 3);
                sink.done();
                return true;
            });
        });
        s.Get("/stall.7z", server_.stall());
        // The headers, then silence until the server stops: at once for the 404, after 1500 bytes for the
        // 200.
        s.Get(R"(/stalled(404)?\.7z)", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            const bool missing = req.matches[1].length() > 0;
            res.status = missing ? 404 : 200;
            res.set_content_provider(3000, "application/octet-stream",
                                     [this, missing](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The provider is called again with the offset reached.
                                         // For the 200 the first call sends 1500 of the 3000
                                         // announced bytes and the second, at offset 1500, waits;
                                         // for the 404 the first call already waits.
                                         if (offset == 0 && !missing) {
                                             sink.write(pattern(1500).data(), 1500);
                                             return true;
                                         }
                                         server_.wait_until_stopped();
                                         // Returning false breaks the transfer off, so that the
                                         // handler can end when the server stops.
                                         return false;
                                     });
        });
        s.Get("/moved-to-stalled404.7z", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_redirect("/stalled404.7z");
        });
        // The body in pieces of a chosen size, each sent on its own after a pause.
        s.Get(R"(/pieces/(\d+)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            const size_t piece = std::stoul(req.matches[1]);
            const int pause_ms = std::stoi(req.matches[2]);
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this, piece, pause_ms](size_t offset, size_t, httplib::DataSink& sink) {
                                         // No pause comes before the first piece, so n pieces take
                                         // n - 1 pauses.
                                         if (offset > 0) {
                                             std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                                         }
                                         // The last piece is cut to what is left: 1 MiB in pieces
                                         // of 1000 ends with 576 bytes from offset 1048000.
                                         sink.write(body_.data() + offset,
                                                    std::min(piece, body_.size() - offset));
                                         return true;
                                     });
        });
        // This matches every path and so must stay the last route; registered earlier, it would
        // answer for the ones above.
        s.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            // The library has already decoded the escapes in this path.
            last_path_ = req.path;
            res.set_content("any", "application/octet-stream");
        });
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.base_url() + path; }
    std::string target(const std::string& name) const { return platform::join(folder_.string(), name); }

    testsupport::HttpServer server_;
    std::string body_ = pattern(3000);
    // Handlers count on the server's threads while the test reads the number on its own.
    std::atomic<int> requests_{0};
    std::string accept_encoding_;
    std::string last_path_;
    TempDir dir_{"sarnquill-download"};
    const fs::path folder_ = dir_.path();
};

TEST(DownloadPercentage, TruncatesTheScaledQuotientAndDoesNotClampAt100) {
    struct Case {
        std::uint64_t received, announced;
        int percent;
    };
    // The quotient is formed first and then scaled, in floating point: 0.29 * 100 is
    // 28.999999999999996, which truncates to 28. Computing 29 * 100 / 100 in integers would give
    // 29 and fail. The last row is far beyond an `int` and has to stop at INT_MAX.
    for (Case c : std::vector<Case>{{29, 100, 28},
                                    {57, 100, 56},
                                    {58, 100, 57},
                                    {1024, 3000, 34},
                                    {2048, 3000, 68},
                                    {3000, 3000, 100},
                                    {4000, 3000, 133},
                                    {1, 3, 33},
                                    {std::uint64_t(1) << 40, 1, INT_MAX}}) {
        EXPECT_EQ(download_percentage(c.received, c.announced), c.percent)
            << c.received << "/" << c.announced;
    }
    // A length of 0 has no percentage; the hand-written reply with length 0 and a body shows how
    // this reaches the caller.
    EXPECT_THROW(download_percentage(1, 0), std::domain_error);
}

// The folder of a target and a link's file name are the platform's path rules (test_paths).
TEST(DownloadNames, RefuseANameNotSafeOnWindows) {
    // The same on every system: what is written is made for Windows.
    for (const char* name :
         {".", "..", "...", "NUL.7z", "aux.txt", "COM1", "lpt9.tar.gz", "m.7z.", "m.7z ", "a\\b.7z", "C:x.7z",
          "mod.7z:stream", "mod.7z?dl=1", "a*b", "<a>", "a|b", "\"a\"", "a\tb"}) {
        // `value_or("")` lets a name that was wrongly accepted fail the comparison with a readable
        // message. The expected text repeats the name unchanged, even with a tab in it.
        EXPECT_EQ(unsafe_file_name(name).value_or(""), std::string("文件名不安全:") + name) << name;
    }
    for (const char* name : {"", "mod.7z", "a%2F..%2Fb", "模组.7z", "COM10.7z", "nul-mod.7z", ".hidden"}) {
        // These look close to refused ones but pass: %2F is not decoded, so it is no separator,
        // COM10 is not a device name, and nul-mod merely starts like one. The empty name is
        // accepted here and fails later, when the folder itself is opened.
        EXPECT_FALSE(unsafe_file_name(name)) << name;
    }
}

TEST_F(Download, WritesTheBodyInKibChunksWithAPercentageAfterEach) {
    DownloadOutcome out = download(url("/files/mod.7z"), target("mod.7z"));
    // 3000 bytes make chunks of 1024, 1024 and 952, so the totals are 1024, 2048 and 3000: 34.1,
    // 68.3 and 100 percent, truncated.
    EXPECT_THAT(out.progress, ElementsAre(34, 68, 100));
    EXPECT_TRUE(out.finished(target("mod.7z"))) << testing::PrintToString(out.finals);
    EXPECT_FALSE(out.progress_after_final);
    EXPECT_EQ(read_file(target("mod.7z")), body_);
    // "identity" asks for the body uncompressed. Otherwise the announced length would count packed
    // bytes, and the percentages would not fit what is written.
    EXPECT_EQ(accept_encoding_, "identity");
}

TEST_F(Download, FollowsRedirectsAndTakesTheLengthOfTheLastReply) {
    // One byte more than 10 KiB gives 11 chunks, the last of a single byte. The first is
    // 1024/10241, or 9 after truncation, and the tenth 10240/10241, or 99. Taking the 5 bytes of
    // the redirect's own body as the length would make the first value 20480.
    body_ = pattern(10 * 1024 + 1);
    DownloadOutcome out = download(url("/moved"), target("moved"));
    ASSERT_TRUE(out.finished(target("moved"))) << testing::PrintToString(out.finals);
    ASSERT_EQ(out.progress.size(), 11u);
    EXPECT_EQ(out.progress.front(), 9);
    EXPECT_EQ(out.progress[9], 99);
    EXPECT_EQ(out.progress.back(), 100);
    EXPECT_EQ(read_file(target("moved")), body_);
}

TEST_F(Download, AnotherStatusWritesNothingAndLeavesAnOlderFileAlone) {
    write_file(target("missing.7z"), "older");
    DownloadOutcome out = download(url("/missing.7z"), target("missing.7z"));
    EXPECT_EQ(out.reason(), "返回值为:404");
    EXPECT_THAT(out.progress, IsEmpty());
    // The older file survives only if the status is judged before the target is opened, because
    // opening it for writing would empty it.
    EXPECT_EQ(read_file(target("missing.7z")), "older");
}

TEST_F(Download, AReplyWithoutContentLengthFailsWhateverItsStatus) {
    for (const char* name : {"chunked.7z", "chunked404.7z"}) {
        DownloadOutcome out = download(url(std::string("/") + name), target(name));
        // The length is checked before the status: the 404 without a length is reported for its
        // missing length, while /missing.7z, which has one, is reported as 404.
        EXPECT_THAT(out.reason(), HasSubstr("content-length")) << name;
        EXPECT_THAT(out.progress, IsEmpty());
        EXPECT_FALSE(fs::exists(target(name))) << name;
    }
}

TEST_F(Download, TheFolderIsCheckedBeforeAnyRequest) {
    struct Case {
        std::string path, reason;
    };
    std::string gone = (folder_ / "gone").string();
    // The first path has no folder part, so nothing follows the colon in its message; the second
    // names a folder that was never created.
    for (const Case& c : std::vector<Case>{{platform::join("", "mod.7z"), "目录不存在:"},
                                           {platform::join(gone, "mod.7z"), "目录不存在:" + gone}}) {
        DownloadOutcome out = download(url("/files/mod.7z"), c.path);
        EXPECT_EQ(out.reason(), c.reason);
    }
    EXPECT_EQ(requests_, 0);
    // A bare file name would otherwise be written into the directory the tests run in.
    EXPECT_FALSE(fs::exists("mod.7z"));
}

TEST_F(Download, UnsafeNamesAndBadUrlsAreRefusedBeforeAnyRequest) {
    const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        std::string url, reason;
    };
    for (const Case& c : std::vector<Case>{
             {url("/dir/.."), "文件名不安全:.."},
             {url("/dir/."), "文件名不安全:."},
             {url("/dl/NUL.7z"), "文件名不安全:NUL.7z"},
             {url("/dl/m.7z."), "文件名不安全:m.7z."},
             {url("/dl/mod.7z?dl=1"), "文件名不安全:mod.7z?dl=1"},
             {authority + "/dl/mod.7z", "无效的URL:" + authority + "/dl/mod.7z"},
             {"http:/" + authority + "/dl/mod.7z", "无效的URL:http:/" + authority + "/dl/mod.7z"},
             {"file:///etc/mod.7z", "无效的URL:file:///etc/mod.7z"},
         }) {
        // The target's name is the last part of the link, query included, so "mod.7z?dl=1" is
        // refused for its question mark.
        DownloadOutcome out = download(c.url, target(std::string(platform::last_component_posix(c.url))));
        EXPECT_EQ(out.reason(), c.reason) << c.url;
    }
    EXPECT_EQ(requests_, 0);
    EXPECT_EQ(server_.requests(), 0);
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(Download, TargetsThatCannotBeOpenedFailAfterTheRequest) {
    write_file(folder_ / "file", "x");
    struct Case {
        std::string url, path, reason;
    };
    // Both links get a good reply, so the failure can come only from opening the target. The first
    // is answered by the catch-all route, and its target is the save folder itself.
    for (const Case& c :
         std::vector<Case>{// A link ending in "/" names the save folder itself.
                           {url("/files/"), target(""), "Is a directory"},
                           // A save folder that is a file.
                           {url("/files/mod.7z"), platform::join((folder_ / "file").string(), "mod.7z"),
                            "Not a directory"}}) {
        DownloadOutcome out = download(c.url, c.path);
        EXPECT_THAT(out.reason(), HasSubstr(c.reason)) << c.url;
        EXPECT_THAT(out.progress, IsEmpty());
    }
    // One request for each case: unlike a missing folder or an unsafe name, these targets are
    // found unusable only after the server has answered.
    EXPECT_EQ(requests_, 2);
    EXPECT_EQ(read_file(folder_ / "file"), "x");
}

TEST_F(Download, AnEscapeStaysInTheSavedName) {
    std::string name = "mod%20v1.7z";
    DownloadOutcome out = download(url("/files/") + name, target(name));
    EXPECT_TRUE(out.finished(target(name))) << testing::PrintToString(out.finals);
    EXPECT_EQ(read_file(target(name)), "any");
    // The server sees a space where the link has %20, while the file on disk keeps the escape as
    // written.
    EXPECT_EQ(last_path_, "/files/mod v1.7z");
}

TEST_F(Download, AnotherStatusIsReportedWhenTheHeadersEndWithoutWaitingForTheBody) {
    // The bodies never end: a report that waited for them would come only with the time-out.
    const HttpTimeouts patient{2, 60};
    // The second path gets there through a redirect, so the status of the last reply must be
    // reported just as early as that of a first one.
    for (const char* path : {"/stalled404.7z", "/moved-to-stalled404.7z"}) {
        DownloadOutcome out = download(url(path), target("stalled404.7z"), patient);
        EXPECT_EQ(out.reason(), "返回值为:404") << path;
        EXPECT_THAT(out.progress, IsEmpty());
        EXPECT_FALSE(fs::exists(target("stalled404.7z")));
    }
}

TEST_F(Download, ChunksAreWholeKibWhateverPiecesTheNetworkDelivers) {
    // The first 1500 bytes give one chunk and leave 476 waiting; the next 1500 fill the second
    // chunk and leave 952 for the last. Reporting per piece received would give 50 and 100
    // instead.
    DownloadOutcome halves = download(url("/pieces/1500/100"), target("halves"));
    EXPECT_THAT(halves.progress, ElementsAre(34, 68, 100));
    EXPECT_TRUE(halves.finished(target("halves"))) << testing::PrintToString(halves.finals);
    EXPECT_EQ(read_file(target("halves")), body_);

    // 1 MiB is exactly 1024 chunks, and pieces of 1000 bytes keep falling across chunk borders.
    body_ = pattern(1 << 20);
    DownloadOutcome small = download(url("/pieces/1000/0"), target("small"));
    ASSERT_EQ(small.progress.size(), 1024u);
    for (size_t i = 0; i < small.progress.size(); ++i) {
        // Fatal, so a shift in the sequence stops at the first wrong value instead of reporting up
        // to 1024.
        ASSERT_EQ(small.progress[i], download_percentage((i + 1) * 1024, body_.size())) << i;
    }
    EXPECT_TRUE(small.finished(target("small"))) << testing::PrintToString(small.finals);
    EXPECT_EQ(read_file(target("small")), body_);
}

TEST_F(Download, ATransferIsCutOnlyWhenNoByteArrivesForAWholeStallPeriod) {
    // A byte every 2 s under a 3 s stall period: slow, never silent.
    body_ = "abc";
    // The bytes leave at about 0, 2 and 4 seconds. The whole takes longer than the 3 seconds
    // allowed, so a limit on the total time would fail here, and only one that restarts with each
    // byte passes.
    DownloadOutcome out = download(url("/pieces/1/2000"), target("trickle"), HttpTimeouts{2, 3});
    EXPECT_TRUE(out.finished(target("trickle"))) << testing::PrintToString(out.finals);
    // Three bytes do not fill a chunk, so they are written together at the end, with one report.
    EXPECT_THAT(out.progress, ElementsAre(100));
    EXPECT_EQ(read_file(target("trickle")), "abc");

    // Silent after 1500 bytes: given up, and what arrived stays as the last chunk.
    DownloadOutcome silent = download(url("/stalled.7z"), target("stalled.7z"));
    EXPECT_EQ(silent.reason(), "1秒内没有收到任何数据,已放弃");
    // 1024 bytes give 34. The other 476 are written when the transfer is given up, which brings
    // the total to 1500 and the value to 50.
    EXPECT_THAT(silent.progress, ElementsAre(34, 50));
    EXPECT_EQ(read_file(target("stalled.7z")), pattern(1500));
}

TEST_F(Download, AFullDiskIsAFailure) {
    // On Linux every write to /dev/full fails for lack of space. The body is three bytes, so few
    // that buffered output may notice only when it is flushed; that failure has to be reported
    // too.
    DownloadOutcome out = download(url("/files/full"), "/dev/full");
    EXPECT_THAT(out.reason(), HasSubstr("No space left on device"));
}

TEST_F(Download, RequestErrorsAreReportedAndWriteNothing) {
    struct Case {
        std::string url, reason;
    };
    int closed_port = 0;
    {
        // The block takes a free port from the system and gives it up again at its end, so
        // connecting to it is refused.
        RawServer gone("");
        closed_port = std::stoi(gone.url("").substr(17));
    }
    for (const Case& c :
         std::vector<Case>{{"http://127.0.0.1:" + std::to_string(closed_port) + "/mod.7z", "127.0.0.1"},
                           {url("/stall.7z"), "1秒内没有收到任何数据,已放弃"}}) {
        DownloadOutcome out = download(c.url, target("mod.7z"));
        // Checked first and fatally, since the next line reads `finals[0]`. It also demands that a
        // download ends with exactly one final report.
        ASSERT_EQ(out.finals.size(), 1u) << c.url;
        EXPECT_THAT(out.finals[0], StartsWith("failed:")) << c.url;
        EXPECT_THAT(out.reason(), HasSubstr(c.reason)) << c.url;
    }
    EXPECT_FALSE(fs::exists(target("mod.7z")));
}

TEST_F(Download, HandWrittenReplies) {
    std::string body = pattern(3000);
    struct Case {
        const char* what;
        std::string reply;
        std::vector<int> progress;
        std::string reason;  // empty: the download completes
        size_t kept;         // bytes in the file afterwards, or npos for no file
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string te = "Transfer-Encoding: chunked\r\n";
    // Replies with both a length and chunks still reach the client whole, since the chunks frame
    // the body and the length serves only for the percentage. So 1000 announced and 3000 sent
    // gives 102, 204 and 300. With 0 announced, an empty body has no chunk and completes; with a
    // body, the first 1024 bytes are written before the division fails, and they stay.
    for (const Case& c :
         std::vector<Case>{{"header name in other letters",
                            ok + "CONTENT-LENGTH: 3000\r\n\r\n" + body,
                            {34, 68, 100},
                            "",
                            3000},
                           {"not an integer",
                            ok + "Content-Length: 3k\r\n" + te + "\r\n" + chunked(body),
                            {},
                            "3k",
                            std::string::npos},
                           {"broken mid-body",
                            ok + "Content-Length: 3000\r\n\r\n" + body.substr(0, 1500),
                            {34, 50},
                            "closed",
                            1500},
                           {"an interim reply first",
                            "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + ok +
                                "Content-Length: 3000\r\n\r\n" + body,
                            {34, 68, 100},
                            "",
                            3000},
                           {"longer than announced",
                            ok + "Content-Length: 1000\r\n" + te + "\r\n" + chunked(body),
                            // The chunked body comes in pieces of 700 bytes.
                            {102, 204, 300},
                            "",
                            3000},
                           {"announced 0, empty", ok + "Content-Length: 0\r\n\r\n", {}, "", 0},
                           {"announced 0, with a body",
                            ok + "Content-Length: 0\r\n" + te + "\r\n" + chunked(body),
                            {},
                            "除数为零",
                            1024}}) {
        RawServer raw(c.reply);
        // All cases share one target. A file left by the case before would break the check that
        // none was created.
        fs::remove(target("raw.7z"));
        DownloadOutcome out = download(raw.url("/raw.7z"), target("raw.7z"));
        EXPECT_EQ(out.progress, c.progress) << c.what;
        if (c.reason.empty()) {
            EXPECT_TRUE(out.finished(target("raw.7z")))
                << c.what << ": " << testing::PrintToString(out.finals);
        } else {
            EXPECT_THAT(out.reason(), HasSubstr(c.reason)) << c.what;
        }
        if (c.kept == std::string::npos) {
            EXPECT_FALSE(fs::exists(target("raw.7z"))) << c.what;
        } else {
            // Every body here starts with the same pattern, so the first `kept` bytes of it are
            // the expected content, and 0 means an empty file that does exist.
            EXPECT_EQ(read_file(target("raw.7z")), body.substr(0, c.kept)) << c.what;
        }
    }
}

}  // namespace
