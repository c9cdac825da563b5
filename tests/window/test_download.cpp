// The "下载" button, the download job and its slots on a real window offscreen, against a loopback server
// that serves the catalogue, the details and real 7z archives made by 7zz.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "fake_registry.h"
#include "file_contents.h"
#include "host_paths.h"
#include "http_server.h"
#include "main.h"
#include "temporary_home.h"
#include "window_support.h"

namespace fs = std::filesystem;
using testsupport::ModalAnswerer;
using testsupport::read_file;
using testsupport::SeenModal;
using testsupport::TemporaryHome;
using testsupport::write_file;

namespace {

/// Presses Ok in the unpack question and the default button everywhere else.
QMessageBox::StandardButton unpack_answer(const SeenModal& box) {
    return box.title == "下载成功" ? QMessageBox::Ok : box.defaultButton;
}

}  // namespace

class TestDownload : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TemporaryHome> home_;
    std::unique_ptr<testsupport::HttpServer> server_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ModalAnswerer> boxes_;
    fs::path save_;
    std::string archive_;
    std::atomic<int> downloads_{0};
    // The held body sends its first KiB, then waits until the test lets it go.
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;

    std::string url(const std::string& path) const { return server_->base_url() + path; }

    QJsonObject details(const QString& name, const QJsonArray& sources) const {
        return QJsonObject{{"name", name},
                           {"author", "作者甲"},
                           {"version", "1.0"},
                           {"introduce", "介绍"},
                           {"source", sources}};
    }
    QJsonObject source(const QString& name, const std::string& path) const {
        return QJsonObject{{"name", name}, {"link", QString::fromStdString(url(path))}};
    }

    int row_of(const QString& name) const {
        return static_cast<int>(window_->listView_Network_qsl->stringList().indexOf(name));
    }

    /// Shows the details of 模组甲 with its catalogue row current.
    void show(const QJsonArray& sources) {
        window_->set_network_page(details("模组甲", sources));
        window_->listView_Network->setCurrentIndex(window_->listView_Network_qsl->index(row_of("模组甲")));
    }

    void press() { QTest::mouseClick(window_->pushButton_Download, Qt::LeftButton); }

    /// Waits for the job's final box, which closes it.
    void wait_for_box(const QString& title) {
        QTRY_VERIFY_WITH_TIMEOUT(!boxes_->seen.isEmpty() && boxes_->seen.back().title == title, 10000);
    }

private slots:
    void initTestCase() {
        home_ = std::make_unique<TemporaryHome>();
        fs::path home = home_->path();
        write_file(home_->mods() / "模组甲" / "模组甲.skudef", "add-big a.big\r\n");

        // A real archive, with a Chinese name inside.
        fs::path stage = home / "stage";
        write_file(stage / "模组甲" / "说明.txt", "你好");
        write_file(stage / "data.big", std::string(5000, 'b'));
        std::string command = "cd '" + stage.string() + "' && 7zz a -t7z -bd -y ../mod.7z . > /dev/null";
        QCOMPARE(std::system(command.c_str()), 0);
        archive_ = read_file(home / "mod.7z");

        server_ = std::make_unique<testsupport::HttpServer>();
        auto& s = server_->server();
        s.Get(testsupport::kCataloguePath, [this](const httplib::Request&, httplib::Response& res) {
            QJsonObject catalogue{{"模组甲", QString::fromStdString(url("/details/a.json"))},
                                  {"模组乙", QString::fromStdString(url("/details/b.json"))}};
            res.set_content(QJsonDocument(catalogue).toJson().toStdString(), "application/json");
        });
        s.Get("/details/a.json", [this](const httplib::Request&, httplib::Response& res) {
            QJsonArray sources{source("主站", "/dl/first.7z"), source("主站", "/dl/mod.7z"),
                               source("备用", "/dl/other.7z")};
            res.set_content(QJsonDocument(details("模组甲", sources)).toJson().toStdString(),
                            "application/json");
        });
        s.Get("/dl/mod.7z", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads_;
            res.set_content(archive_, "application/x-7z-compressed");
        });
        s.Get("/dl/3000.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads_;
            res.set_content(std::string(3000, 'x'), "application/octet-stream");
        });
        s.Get("/dl/broken.7z", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads_;
            res.set_content_provider(3000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             return false;  // breaks the connection after the first part
                                         }
                                         std::string part(1500, 'p');
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        s.Get("/dl/held.7z", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads_;
            res.set_content_provider(2048, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             std::unique_lock lock(mutex_);
                                             released_.wait(lock, [this] { return release_; });
                                         }
                                         std::string part(1024, 'h');
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        s.Get(R"(/dl/.*)", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads_;
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        server_->start();
    }

    void cleanupTestCase() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.reset();
        home_.reset();
    }

    void init() {
        boxes_ = std::make_unique<ModalAnswerer>();
        window_ = std::make_unique<MainWindow>(
            nullptr, testsupport::endpoints_at(server_->base_url(), testsupport::game_registry(), {2, 5}));
        QTRY_COMPARE(window_->listView_Network_qsl->rowCount(), 2);
        boxes_->seen.clear();
        save_ = home_->path() / ("save-" + std::to_string(std::rand()));
        fs::create_directories(save_);
        window_->lineEdit_savedir->setText(QString::fromStdString(save_.string()));
        downloads_ = 0;
    }

    void cleanup() {
        QVERIFY(!window_->isdownloading);  // no job may outlive its window
        window_.reset();
        boxes_.reset();
        fs::remove_all(save_);
    }

    void the_whole_road_unpacks_the_archive_next_to_it() {
        boxes_->answer = unpack_answer;
        window_->show();
        window_->tabWidget_Main->setCurrentWidget(window_->tab_Network);
        QModelIndex index = window_->listView_Network_qsl->index(row_of("模组甲"));
        QTest::mouseClick(window_->listView_Network->viewport(), Qt::LeftButton, {},
                          window_->listView_Network->visualRect(index).center());
        QTRY_COMPARE(window_->label_name->text(), QString("名称:模组甲"));
        QCOMPARE(window_->comboBox_download->currentText(), QString("主站"));

        QSignalSpy bar(window_->progressBar_Download, &QProgressBar::valueChanged);
        press();
        QVERIFY(window_->isdownloading);
        wait_for_box("解压成功");

        // Of the two sources named "主站", the last one's link was taken.
        QCOMPARE(downloads_.load(), 1);
        QCOMPARE(boxes_->seen.size(), 2);
        QCOMPARE(boxes_->seen[0].title, QString("下载成功"));
        QCOMPARE(boxes_->seen[0].text, QString("下载成功,是否自动解压?"));
        QCOMPARE(boxes_->seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(boxes_->seen[0].defaultButton, QMessageBox::Cancel);
        QCOMPARE(boxes_->seen[1].text, QString("解压成功"));
        QCOMPARE(boxes_->seen[1].icon, QMessageBox::Information);
        QCOMPARE(boxes_->seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!bar.isEmpty());
        QCOMPARE(bar.last().at(0).toInt(), 0);
        QCOMPARE(window_->progressBar_Download->value(), 0);

        QCOMPARE(read_file(save_ / "mod.7z"), archive_);
        QCOMPARE(read_file(save_ / "模组甲" / "说明.txt"), std::string("你好"));
        QCOMPARE(read_file(save_ / "data.big"), std::string(5000, 'b'));
    }

    void a_completed_download_shows_every_percentage_then_asks() {
        QFETCH(QString, answer);
        QFETCH(QString, path);
        QFETCH(QString, unpack_box);
        boxes_->answer = [answer](const SeenModal& box) {
            return box.title == "下载成功" && answer == "Ok" ? QMessageBox::Ok : box.defaultButton;
        };
        show(QJsonArray{source("主站", path.toStdString())});
        QSignalSpy bar(window_->progressBar_Download, &QProgressBar::valueChanged);
        press();
        wait_for_box(unpack_box.isEmpty() ? QString("下载成功") : unpack_box);
        QTRY_VERIFY(!window_->isdownloading);

        QList<int> values;
        for (const QList<QVariant>& v : bar) {
            values << v.at(0).toInt();
        }
        QCOMPARE(values, (QList<int>{34, 68, 100, 0}));
        if (!unpack_box.isEmpty()) {
            QVERIFY(boxes_->seen.back().text.startsWith("解压失败,原因:"));
            QVERIFY(boxes_->seen.back().text.size() > 8);  // the reader's own message follows
            QCOMPARE(boxes_->seen.back().icon, QMessageBox::Warning);
        }
        // Only the download itself is on disk, whatever the answer.
        QCOMPARE(std::distance(fs::directory_iterator(save_), fs::directory_iterator()), 1);
        QCOMPARE(read_file(save_ / "3000.bin"), std::string(3000, 'x'));
    }
    void a_completed_download_shows_every_percentage_then_asks_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("unpack_box");
        QTest::newRow("cancel") << "Cancel" << QString("/dl/3000.bin") << QString();
        QTest::newRow("ok on a file that is not 7z") << "Ok" << QString("/dl/3000.bin") << "解压失败";
    }

    void failures_show_their_reason_and_free_the_button() {
        QFETCH(QString, path);
        QFETCH(QString, save);
        QFETCH(QString, reason);
        QFETCH(int, bar_after);
        if (!save.isNull()) {
            window_->lineEdit_savedir->setText(save);
        }
        show(QJsonArray{source("主站", path.toStdString())});
        window_->progressBar_Download->setValue(7);
        press();
        wait_for_box("下载失败");
        const SeenModal& box = boxes_->seen.back();
        QVERIFY2(box.text.startsWith("下载失败,原因:" + reason), qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.defaultButton, QMessageBox::Ok);
        QVERIFY(!window_->isdownloading);
        QCOMPARE(window_->progressBar_Download->value(), bar_after);

        // The next download is accepted.
        window_->lineEdit_savedir->setText(QString::fromStdString(save_.string()));
        show(QJsonArray{source("主站", "/dl/3000.bin")});
        press();
        wait_for_box("下载成功");
        QTRY_VERIFY(!window_->isdownloading);
    }
    void failures_show_their_reason_and_free_the_button_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("bar_after");
        QTest::newRow("empty save folder") << QString("/dl/mod.7z") << QString("") << "目录不存在:" << 7;
        QTest::newRow("missing save folder") << QString("/dl/mod.7z") << "/nonexistent/folder"
                                             << "目录不存在:/nonexistent/folder" << 7;
        QTest::newRow("404") << QString("/dl/gone.7z") << QString() << "返回值为:404" << 7;
        // The bar keeps the last value it showed.
        QTest::newRow("broken mid-body") << QString("/dl/broken.7z") << QString() << "" << 50;
    }

    void a_second_press_while_busy_only_says_so() {
        show(QJsonArray{source("主站", "/dl/held.7z")});
        press();
        QTRY_COMPARE(window_->progressBar_Download->value(), 50);
        press();
        QCOMPARE(boxes_->seen.size(), 1);
        QCOMPARE(boxes_->seen[0].title, QString("无法下载"));
        QCOMPARE(boxes_->seen[0].text, QString("当前有下载任务在进行"));
        QCOMPARE(boxes_->seen[0].icon, QMessageBox::Information);
        QCOMPARE(boxes_->seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes_->seen[0].defaultButton, QMessageBox::Ok);
        QVERIFY(window_->isdownloading);
        QCOMPARE(window_->progressBar_Download->value(), 50);
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        wait_for_box("下载成功");
        QCOMPARE(downloads_.load(), 1);
        QCOMPARE(read_file(save_ / "held.7z"), std::string(2048, 'h'));
    }

    void refusals_start_nothing_and_say_nothing() {
        QFETCH(QJsonValue, sources);
        QFETCH(QString, row);
        QFETCH(bool, shown);
        if (shown) {
            QJsonObject page = details("模组甲", QJsonArray());
            page["source"] = sources;
            window_->set_network_page(page);
            // The source box may keep an older list when the details' sources are malformed.
            window_->comboBox_download->clear();
            window_->comboBox_download->addItem("主站");
        }
        if (!row.isEmpty()) {
            window_->listView_Network->setCurrentIndex(window_->listView_Network_qsl->index(row_of(row)));
        }
        press();
        QVERIFY(boxes_->seen.isEmpty());
        QVERIFY(!window_->isdownloading);
        QCOMPARE(downloads_.load(), 0);
    }
    void refusals_start_nothing_and_say_nothing_data() {
        QTest::addColumn<QJsonValue>("sources");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("shown");
        auto good = [this] { return QJsonArray{source("主站", "/dl/3000.bin")}; };
        QJsonObject no_link{{"name", "主站"}};
        QTest::newRow("no details yet") << QJsonValue(good()) << "模组甲" << false;
        QTest::newRow("details of another row") << QJsonValue(good()) << "模组乙" << true;
        QTest::newRow("no current row") << QJsonValue(good()) << "" << true;
        // Which link the sources give is tested apart from the window; one row for each way it can refuse
        // (the empty text, and none) shows that the button follows it.
        QTest::newRow("no source of that name")
            << QJsonValue(QJsonArray{source("备用", "/dl/3000.bin")}) << "模组甲" << true;
        QTest::newRow("link missing") << QJsonValue(QJsonArray{no_link}) << "模组甲" << true;
    }
};

QTEST_MAIN(TestDownload)
#include "test_download.moc"
