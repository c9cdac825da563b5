// A loopback download of 1 GiB through the window's "下载" button against `curl -o` from the same server
// into the same folder. Prints both throughputs and their ratio (target: at least 0.5), how many progress
// values reached the window (target: all of them) and the peak memory above the idle size (target: at most
// 80 MB).
//   bench_download [MIB] [ROUNDS]     defaults: 1024 MiB, 2 rounds (the best of each side counts)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_registry.h"
#include "file_contents.h"
#include "http_server.h"
#include "main.h"
#include "peak_memory.h"
#include "temporary_home.h"
#include "window_support.h"

namespace fs = std::filesystem;

namespace {

/// Counts the queued calls that reach one object: each progress value is one.
class QueuedCalls : public QObject {
public:
    long long count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++count;
        }
        return false;
    }
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const long long size = mib * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");

    const testsupport::TemporaryHome home;
    testsupport::write_file(home.mods() / "mod" / "mod.skudef", "add-big a.big\r\n");
    const fs::path save = home.path() / "save";
    fs::create_directories(save);

    // The body is made on the fly, so the server holds no more than one block.
    testsupport::HttpServer server;
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 2654435761u >> 24);
    }
    server.server().Get("/big.7z", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     size_t n = std::min(length, block.size() - offset % block.size());
                                     return sink.write(block.data() + offset % block.size(), n);
                                 });
    });
    server.start();
    const std::string url = server.base_url() + "/big.7z";

    // Reference: curl into the same folder. The dirty pages of one run must not slow the next one down.
    auto run_curl = [&]() -> double {
        std::system("sync");
        auto start = std::chrono::steady_clock::now();
        std::string command = "curl -s -o '" + (save / "curl.7z").string() + "' '" + url + "'";
        if (std::system(command.c_str()) != 0) {
            return -1;
        }
        double elapsed = seconds(std::chrono::steady_clock::now() - start);
        fs::remove(save / "curl.7z");
        return elapsed;
    };

    prepare_application();  // as the program does
    QApplication app(argc, argv);
    int status = 0;
    {
        testsupport::ModalAnswerer boxes;
        boxes.answer = [](const testsupport::SeenModal&) { return QMessageBox::Cancel; };
        MainWindow window(nullptr,
                          testsupport::endpoints_at(server.base_url(), testsupport::game_registry()));
        // Let the start-up fetches (all 404 here) land before measuring.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        boxes.seen.clear();

        window.listView_Network_qsl->setStringList({"mod"});
        window.set_network_page(QJsonObject{
            {"name", "mod"},
            {"author", "a"},
            {"version", "1"},
            {"introduce", ""},
            {"source", QJsonArray{QJsonObject{{"name", "s"}, {"link", QString::fromStdString(url)}}}}});
        window.listView_Network->setCurrentIndex(window.listView_Network_qsl->index(0));
        window.lineEdit_savedir->setText(QString::fromStdString((save).string()));

        QueuedCalls calls;
        window.installEventFilter(&calls);
        const testsupport::PeakMemoryRise memory;  // the peak counts from here

        double curl_seconds = 1e9;
        double ours_seconds = 1e9;
        long long progress = -1;
        for (int round = 0; round < rounds; ++round) {
            double c = run_curl();
            if (c < 0) {
                std::fprintf(stderr, "bench_download: curl failed\n");
                return 1;
            }
            curl_seconds = std::min(curl_seconds, c);

            std::system("sync");
            boxes.seen.clear();
            calls.count = 0;
            auto start = std::chrono::steady_clock::now();
            window.pushButton_Download->click();
            // Wait for events as the program's own event loop does, rather than spinning.
            while (boxes.seen.isEmpty()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            }
            ours_seconds = std::min(ours_seconds, seconds(std::chrono::steady_clock::now() - start));
            progress = calls.count - 1;  // less the final signal
            if (boxes.seen.front().title != "下载成功" ||
                fs::file_size(save / "big.7z") != static_cast<uintmax_t>(size)) {
                std::fprintf(stderr, "bench_download: the download did not complete\n");
                status = 1;
            }
            fs::remove(save / "big.7z");
        }
        const long rise_kib = memory.kib();

        const long long expected = (size + 1023) / 1024;
        const double curl_rate = static_cast<double>(size) / curl_seconds / 1e6;
        const double ours_rate = static_cast<double>(size) / ours_seconds / 1e6;
        const double extra_mb = static_cast<double>(rise_kib) / 1024.0;
        std::printf("download %lld MiB: curl %.0f MB/s, sarnquill %.0f MB/s; ratio %.2f (target >= 0.5)\n",
                    mib, curl_rate, ours_rate, ours_rate / curl_rate);
        std::printf("queued calls delivered to the window: %lld for %lld progress values\n", progress,
                    expected);
        std::printf("peak memory above idle: %.1f MB (target <= 80)\n", extra_mb);
        if (progress < expected) {  // other queued calls may reach the window too
            status = 1;
        }
    }
    server.stop();
    return status;
}
