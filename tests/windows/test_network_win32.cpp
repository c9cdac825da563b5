// The fetch and the download on Windows (under Wine here): the cross-built libcurl with Schannel against a
// cpp-httplib server on 127.0.0.1 in this process, and the file written through the Windows file system.
// Wine's Schannel verifies no certificate, so the refusal of an untrusted one is tested on Linux only.
#include <winsock2.h>  // the test server's, which must come before windows.h

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "AutoProcess.h"
#include "download_outcome.h"
#include "file_contents.h"
#include "http_server.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::DownloadOutcome;
using testsupport::TempDir;

namespace {

const HttpTimeouts short_timeouts{5, 5};
const std::string kIndex = R"({"红警模组": "https://example.invalid/mod.json"})";

struct Fetched {
    bool ok = false;
    std::string payload;
    int calls = 0;
};

Fetched fetch(const std::string& url) {
    Fetched out;
    get_cloud(
        url,
        [&out](int tag, bool ok, const std::string& payload) {
            EXPECT_EQ(tag, 7);
            out.ok = ok;
            out.payload = payload;
            ++out.calls;
        },
        7, short_timeouts);
    return out;
}

DownloadOutcome download(const std::string& url, const std::string& path) {
    return testsupport::record_download(url, path, short_timeouts);
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    void TearDown() override { server_.stop(); }

    /// The names of a folder as the Windows API lists them.
    static std::vector<std::wstring> wide_names(const fs::path& folder) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") {
                names.push_back(name);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

    testsupport::HttpServer server_;
    std::atomic<int> requests_{0};
    TempDir dir_{"sarnquill-network"};
    const fs::path folder_ = dir_.path();
};

TEST_F(NetworkTest, FetchGivesTheBodyFollowsRedirectsAndReportsTheStatus) {
    server_.server().Get("/mods.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kIndex, "application/json");
    });
    server_.server().Get("/old",
                         [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/older"); });
    server_.server().Get("/older", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/mods.json", 301);
    });
    server_.start();

    Fetched direct = fetch(server_.base_url() + "/mods.json");
    EXPECT_TRUE(direct.ok) << direct.payload;
    EXPECT_EQ(direct.payload, kIndex);
    EXPECT_EQ(direct.calls, 1);

    Fetched redirected = fetch(server_.base_url() + "/old");
    EXPECT_TRUE(redirected.ok) << redirected.payload;
    EXPECT_EQ(redirected.payload, kIndex);

    Fetched missing = fetch(server_.base_url() + "/gone");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload, "返回值为:404");
    EXPECT_EQ(missing.calls, 1);
}

TEST_F(NetworkTest, FetchReportsARefusedConnection) {
    server_.start();
    const std::string url = server_.base_url() + "/mods.json";
    server_.stop();
    Fetched refused = fetch(url);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.payload.empty());
    EXPECT_EQ(refused.calls, 1);
}

// A body that text-mode writing would change (CR LF, Ctrl-Z, NUL) and larger than libcurl's buffer, saved
// under a Chinese name in a Chinese folder.
TEST_F(NetworkTest, DownloadWritesTheWholeBodyUnderAChineseName) {
    std::string body;
    std::mt19937 random(11);
    for (size_t i = 0; i < 3 * 1024 * 1024 + 517; ++i) {
        body += static_cast<char>(random());
    }
    body.replace(100, 6, "\r\n\x1A\n\0\r", 6);
    server_.server().Get("/files/模组包.7z", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    server_.start();
    const fs::path save = folder_ / L"下载 目录";
    fs::create_directory(save);
    const std::string path = platform::join(platform::from_path(save), "模组包.7z");

    DownloadOutcome out = download(server_.base_url() + "/files/模组包.7z", path);
    EXPECT_THAT(out.finals, ElementsAre("finished:" + path));
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(out.progress.begin(), out.progress.end()));
    EXPECT_THAT(wide_names(save), ElementsAre(L"模组包.7z"));
    EXPECT_TRUE(testsupport::read_file(save / L"模组包.7z") == body) << "the file differs from the body";
}

// errno 13 is EACCES to the C runtime but ERROR_INVALID_DATA to Win32: the system category would take one
// for the other, and give the text in the ANSI code page.
TEST_F(NetworkTest, DownloadReportsAFileErrorInTheCRuntimesText) {
    server_.server().Get("/files/模组包.7z", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("7z", "application/octet-stream");
    });
    server_.start();
    const fs::path taken = folder_ / L"模组包.7z";
    fs::create_directory(taken);  // a folder where the file should go
    const std::string path = platform::from_path(taken);
    EXPECT_THAT(download(server_.base_url() + "/files/模组包.7z", path).finals,
                ElementsAre("failed:Permission denied: " + path));
}

// A name that would leave the save folder, or name a drive or a stream, is refused before any request.
TEST_F(NetworkTest, DownloadRefusesAnUnsafeName) {
    server_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("evil", "application/octet-stream");
    });
    server_.start();
    const fs::path save = folder_ / L"保存";
    fs::create_directory(save);
    for (const std::string name : {"..\\evil.7z", "C:evil.7z", "evil.7z:stream"}) {
        DownloadOutcome out =
            download(server_.base_url() + "/files/" + name, platform::join(platform::from_path(save), name));
        ASSERT_EQ(out.finals.size(), 1u) << name;
        EXPECT_EQ(out.finals[0].rfind("failed:", 0), 0u) << out.finals[0];
    }
    EXPECT_EQ(requests_, 0);
    EXPECT_THAT(wide_names(save), IsEmpty());
    EXPECT_THAT(wide_names(folder_), ElementsAre(L"保存"));
}

}  // namespace
