// A window whose remote hosts are a loopback server that the test scripts: each path answers with the
// status and body the test chose (404 when it chose none), optionally held back until the test lets it go.
// The window is built in a temporary HOME with one mod and a registry that knows the game, so construction
// opens no box.
#pragma once

#include <QCoreApplication>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fake_registry.h"
#include "file_contents.h"
#include "host_paths.h"
#include "http_server.h"
#include "main.h"
#include "temporary_home.h"
#include "window_support.h"

namespace testsupport {

class ScriptedRemote {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_encoding;  // sent as it stands; empty: none
    };

    ScriptedRemote() {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++hits_[req.path];
            // A held path answers once it is let go (or the test gives up on it).
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_.contains(req.path); });
            auto it = replies_.find(req.path);
            if (it == replies_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            if (!it->second.content_encoding.empty()) {
                res.set_header("Content-Encoding", it->second.content_encoding);
            }
            res.set_content(it->second.body, "application/octet-stream");
        });
        server_.start();
    }
    ~ScriptedRemote() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }
    ScriptedRemote(const ScriptedRemote&) = delete;
    ScriptedRemote& operator=(const ScriptedRemote&) = delete;

    void reply(const std::string& path, int status, const std::string& body,
               const std::string& content_encoding = "") {
        std::lock_guard lock(mutex_);
        replies_[path] = {status, body, content_encoding};
    }
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(path);
        }
        changed_.notify_all();
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    int total_hits() {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [path, count] : hits_) {
            total += count;
        }
        return total;
    }

    std::string url(const std::string& path) const { return server_.base_url() + path; }

    Endpoints endpoints(const platform::Registry& registry = game_registry()) const {
        return endpoints_at(server_.base_url(), registry, {2, 2});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Reply> replies_;
    std::set<std::string> held_;
    std::map<std::string, int> hits_;
    HttpServer server_;  // last: stopped before the state its handler uses goes away
};

/// A temporary HOME with one mod in the default mod folder.
class HomeWithMod : public TemporaryHome {
public:
    HomeWithMod() { write_file(mods() / "模组" / "模组.skudef", "ra3\r\nadd-big a.big\r\n"); }
};

/// The pieces of a window test against a scripted remote; members go in reverse order, the window first and
/// the server last.
struct RemoteWindow {
    std::unique_ptr<ScriptedRemote> remote = std::make_unique<ScriptedRemote>();
    std::unique_ptr<HomeWithMod> home = std::make_unique<HomeWithMod>();
    std::unique_ptr<ModalAnswerer> boxes = std::make_unique<ModalAnswerer>();
    std::unique_ptr<MainWindow> window;

    /// Builds the window; its start-up fetches go to the remote as scripted so far.
    void open() { window = std::make_unique<MainWindow>(nullptr, remote->endpoints()); }
};

/// Runs the fetch callback on a thread of its own, as a fetch does, and delivers what it posted.
inline void deliver(WindowId window, int mode, int source, bool state, const std::string& res) {
    std::thread([&] { Process::get_cloud_data(RequestTag{window, mode, source}, state, res); }).join();
    QCoreApplication::sendPostedEvents();
}

}  // namespace testsupport
