// Where each fetch outcome lands in the window, the message boxes a job asks for, and the status tip.
#include <QMap>
#include <QSignalSpy>
#include <QtTest>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "main.h"
#include "peak_memory.h"
#include "remote_window.h"
#include "window_support.h"

using testsupport::combo_items;
using testsupport::deliver;
using testsupport::ModalAnswerer;

namespace {

// Every place a fetch outcome can land, as text, so that a test can check that only one of them changed.
QMap<QString, QString> places(MainWindow* w, const ModalAnswerer& boxes) {
    // One line per box, written as title, bar, text. With no box shown the entry is an empty
    // string, so a row that expects exactly one box can compare it with the title and text of that
    // box alone.
    QStringList seen;
    for (const auto& box : boxes.seen) {
        seen << box.title + "|" + box.text;
    }
    // These keys are the values allowed in the place column of each_outcome_lands_in_one_place. A
    // new spot that a fetch can write to has to be added here, or a stray write to it goes
    // unnoticed.
    return {
        {"status tip", w->statusTip()},
        // The list and cloud_mods always change together.
        {"catalogue", w->listView_Network_qsl->stringList().join(",") + " = " +
                          QString::fromUtf8(QJsonDocument(w->cloud_mods).toJson(QJsonDocument::Compact))},
        {"latest version", w->label_about_newverison->text()},
        {"update log", w->plainTextEdit_updatelog->toPlainText()},
        {"details",
         QStringList{w->label_name->text(), w->label_author->text(), w->label_version->text(),
                     w->plainTextEdit_introduce->toPlainText(), combo_items(w->comboBox_download).join(",")}
             .join("|")},
        {"box", seen.join("\n")},
    };
}

// The doubled backslash leaves a JSON escape in the string, and the parser turns that into a line
// feed; this is why the expected introduction has two lines. Of the source, places() shows the
// name but not the link.
const char* kDetails =
    "{\"name\":\"甲\",\"author\":\"作者甲\",\"version\":\"2.1\",\"introduce\":\"第一行\\n第二行\","
    "\"source\":[{\"name\":\"源一\",\"link\":\"http://h/x.7z\"}]}";

}  // namespace

// QtTest runs init and cleanup around every data row, so each row starts from a freshly opened
// window with the start-up replies already landed and no box seen.
class TestFetch : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::RemoteWindow> f_;

private slots:
    // The replies have to be in place before open(), because the window sends its start-up fetches
    // as it opens. Waiting for all three here means that no late start-up reply can change a place
    // while a test compares them.
    void init() {
        f_ = std::make_unique<testsupport::RemoteWindow>();
        // 乙 sorts before 甲 by code point, and a QJsonObject keeps its keys sorted, so the expected
        // list is 乙, 甲.
        f_->remote->reply(testsupport::kCataloguePath, 200,
                          "{\"乙\":\"" + f_->remote->url("/details/b") + "\",\"甲\":\"" +
                              f_->remote->url("/details/a") + "\"}");
        // Version 1.0.3 leaves the status tip empty, as checked below, while 1.0.4 writes a tip in
        // status_tip_keeps_the_last_writer. The tests that compare tips count on this reply not
        // writing one.
        f_->remote->reply(testsupport::kVersionPath, 200, "{\"version\":\"1.0.3\"}");
        f_->remote->reply(testsupport::kUpdateLogPath, 200, "启动日志");
        f_->open();
        // The three start-up fetches land in their own places, in whatever order.
        QTRY_COMPARE(f_->window->listView_Network_qsl->stringList(), (QStringList{"乙", "甲"}));
        QTRY_COMPARE(f_->window->label_about_newverison->text(), QString("最新版本:1.0.3"));
        QTRY_COMPARE(f_->window->plainTextEdit_updatelog->toPlainText(), QString("启动日志"));
        QCOMPARE(f_->window->cloud_mods.value("甲").toString(),
                 QString::fromStdString(f_->remote->url("/details/a")));
        QCOMPARE(f_->window->statusTip(), QString());
        QVERIFY(f_->boxes->seen.isEmpty());
    }
    void cleanup() { f_.reset(); }

    // Mode and source choose where the outcome goes, state tells success from failure, and res is
    // either the reply body or the reason for the failure. Each row names the single place that
    // may change.
    void each_outcome_lands_in_one_place_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("state");
        QTest::addColumn<QByteArray>("res");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("expected");  // the whole new value, or its start for parser messages
        QTest::addColumn<bool>("whole");

        // One unreadable reply per source shows that the reader's refusal reaches the box; what each reader
        // refuses is tested apart from the window.
        const QString unreadable = "出现错误|获取信息失败:";
        // The expected text is the list joined by commas, then " = ", then cloud_mods as compact
        // JSON, so a list that falls out of step with the map fails as well.
        QTest::newRow("init catalogue ok")
            << INIT << GETMODS << true << QByteArray("{\"丙\":\"http://h/c\"}") << "catalogue"
            << "丙 = {\"丙\":\"http://h/c\"}" << true;
        // A catalogue failure at start-up goes to the status tip without a box. The same failure
        // after a refresh, further down, has to open a box.
        QTest::newRow("init catalogue failed")
            << INIT << GETMODS << false << QByteArray("返回值为:404") << "status tip"
            << "获取云Quenholt信息失败:返回值为:404" << true;
        QTest::newRow("init catalogue not json")
            << INIT << GETMODS << true << QByteArray("<html>") << "box" << unreadable << false;
        QTest::newRow("init version ok")
            << INIT << GETNEWVERSION << true << QByteArray("{\"version\":\"0.9\"}") << "latest version"
            << "最新版本:0.9" << true;
        QTest::newRow("init version failed")
            << INIT << GETNEWVERSION << false << QByteArray("返回值为:500") << "latest version"
            << "<font color=red>最新版本:连接到Kastemoor失败,原因:返回值为:500</font>" << true;
        QTest::newRow("init version missing")
            << INIT << GETNEWVERSION << true << QByteArray("{\"ver\":\"1.0.4\"}") << "box" << unreadable
            << false;
        // The document turns the CRLF into a single line feed, and the tags stay visible as typed
        // because the log is taken as plain text, not as HTML.
        QTest::newRow("init update log ok")
            << INIT << GETUPDATELOG << true << QByteArray("新日志\r\n<b>粗</b>") << "update log"
            << "新日志\n<b>粗</b>" << true;
        // An empty body is still a success: it clears the log. The change shows because init left
        // 启动日志 there.
        QTest::newRow("init update log empty") << INIT << GETUPDATELOG << true << QByteArray() << "update log"
                                               << "" << true;
        QTest::newRow("init update log failed")
            << INIT << GETUPDATELOG << false << QByteArray("Could not resolve host: files.invalid")
            << "update log"
            << "获取更新日志失败:Could not resolve host: files.invalid" << true;
        // The byte 0xC0 cannot occur in UTF-8, so the whole log is refused and the old text stays,
        // even though the reply begins with readable characters.
        QTest::newRow("init update log not utf-8")
            << INIT << GETUPDATELOG << true << QByteArray("ok \xC0\xAF") << "box" << unreadable << false;
        // The reply names b before a, but the expected list and map are in key order.
        QTest::newRow("refresh catalogue ok")
            << REFRESH << GETMODS << true << QByteArray("{\"b\":\"http://h/2\",\"a\":\"http://h/1\"}")
            << "catalogue"
            << "a,b = {\"a\":\"http://h/1\",\"b\":\"http://h/2\"}" << true;
        // An empty catalogue is valid and empties the list. Joining no names gives an empty
        // string, which is why the expected text begins with a space.
        QTest::newRow("refresh catalogue empty")
            << REFRESH << GETMODS << true << QByteArray("{}") << "catalogue"
            << " = {}" << true;
        QTest::newRow("refresh catalogue failed")
            << REFRESH << GETMODS << false << QByteArray("返回值为:404") << "box"
            << "出现错误|获取云Quenholt信息失败:返回值为:404" << true;
        QTest::newRow("refresh catalogue not json")
            << REFRESH << GETMODS << true << QByteArray("{") << "box" << unreadable << false;
        QTest::newRow("refresh details ok")
            << REFRESH << GETMODINFO << true << QByteArray(kDetails) << "details"
            << "名称:甲|作者:作者甲|版本:2.1|第一行\n第二行|源一" << true;
        QTest::newRow("refresh details failed")
            << REFRESH << GETMODINFO << false << QByteArray("SSL certificate problem") << "box"
            << "出现错误|获取mod信息失败:SSL certificate problem" << true;
        // This body is valid JSON, but a bare string where an object is needed, so it reaches the
        // check on the shape and not the one on the syntax.
        QTest::newRow("refresh details not an object")
            << REFRESH << GETMODINFO << true << QByteArray("\"甲\"") << "box" << unreadable << false;
    }
    void each_outcome_lands_in_one_place() {
        QFETCH(int, mode);
        QFETCH(int, source);
        QFETCH(bool, state);
        QFETCH(QByteArray, res);
        QFETCH(QString, place);
        QFETCH(QString, expected);
        QFETCH(bool, whole);

        // The second snapshot is taken as soon as deliver returns, with no waiting, so the outcome
        // must have been handled by then. Comparing snapshots, not fixed values, lets the start-up
        // contents stay as they are.
        QMap<QString, QString> before = places(f_->window.get(), *f_->boxes);
        deliver(f_->window->id(), mode, source, state, res.toStdString());
        QMap<QString, QString> after = places(f_->window.get(), *f_->boxes);

        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() != place) {
                QCOMPARE(after[it.key()], it.value());
            }
        }
        if (whole) {
            QCOMPARE(after[place], expected);
        } else {
            // The parser's own wording is not pinned, but the size check insists that some reason
            // follows the fixed prefix.
            QVERIFY2(after[place].startsWith(expected) && after[place].size() > expected.size(),
                     qPrintable(after[place]));
        }
        // For a row whose place is not the box this loop has nothing to visit, since the
        // comparison above has already shown that no box was added.
        for (const auto& box : f_->boxes->seen) {
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.defaultButton, QMessageBox::Ok);
        }
    }

    void a_compression_bomb_at_start_up_fails_quietly_within_the_limit() {
        // 2 MB on the wire, 2 GiB decoded: the fetch holds at most 64 MiB of it, then gives up.
        f_->remote->reply(testsupport::kCataloguePath, 200, testsupport::gzip_zeros(std::uint64_t(2) << 30),
                          "gzip");
#ifdef __linux__
        testsupport::PeakMemoryRise rise;
#endif
        // The fixture's window has already taken its catalogue, so a second window is built to
        // meet the oversized reply during its own start-up. The other two replies are still the
        // ones set in init.
        MainWindow window(nullptr, f_->remote->endpoints());
        QTRY_COMPARE_WITH_TIMEOUT(window.statusTip(),
                                  QString("获取云Quenholt信息失败:回复过大:解码后超过64 MiB"), 20000);
#ifdef __linux__
        qInfo("peak memory rose by %ld KiB for the bomb", rise.kib());
        // The bound is 131072 KiB, or 128 MiB: the 64 MiB that the fetch may hold plus as much
        // again for everything else. Decoding the full 2 GiB would overshoot it sixteen times.
        QVERIFY(rise.kib() < (64 + 64) * 1024);
#endif
        QVERIFY(window.listView_Network_qsl->stringList().isEmpty());
        QVERIFY(f_->boxes->seen.isEmpty());
    }

    void refresh_failure_through_the_server_shows_one_box_and_keeps_the_list() {
        // This replaces the good catalogue only after init has loaded it, so there is a list to
        // keep when the refresh fails.
        f_->remote->reply(testsupport::kCataloguePath, 404, "");
        f_->window->pushButton_refresh->click();
        QTRY_COMPARE(f_->boxes->seen.size(), 1);
        QCOMPARE(f_->boxes->seen[0].title, QString("出现错误"));
        QCOMPARE(f_->boxes->seen[0].text, QString("获取云Quenholt信息失败:返回值为:404"));
        QCOMPARE(f_->window->listView_Network_qsl->stringList(), (QStringList{"乙", "甲"}));
        // One hit comes from start-up and one from the click, so a failed refresh is not tried
        // again by itself.
        QCOMPARE(f_->remote->hits(testsupport::kCataloguePath), 2);
    }

    void message_requests_of_each_kind_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("icon");  // NoIcon: no box at all
        // Two buttons with Cancel as the default make a row that differs from a plain Ok box, so a
        // window that ignored the requested buttons would fail here.
        QTest::newRow("info") << INFO << int(QMessageBox::Ok | QMessageBox::Cancel)
                              << int(QMessageBox::Cancel) << int(QMessageBox::Information);
        QTest::newRow("warning") << WARNING << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                                 << int(QMessageBox::Warning);
        QTest::newRow("critical") << CRITICAL << int(QMessageBox::Retry | QMessageBox::Ok)
                                  << int(QMessageBox::Retry) << int(QMessageBox::Critical);
        // Kinds 0 and 303 stand for values that the window does not know: the request has to be
        // dropped without a box.
        QTest::newRow("kind 0") << 0 << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                                << int(QMessageBox::NoIcon);
        QTest::newRow("kind 303") << 303 << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                                  << int(QMessageBox::NoIcon);
    }
    void message_requests_of_each_kind() {
        QFETCH(int, mode);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, icon);
        // Sent the way a job sends it: from a worker thread, queued to the window.
        std::thread([&] {
            // The job lives and emits on the worker thread while the window belongs to the main
            // one, so the connection queues the call. The request is copied into the event, which
            // lets the job be destroyed before the window handles it.
            CustomizeSingals job;
            QObject::connect(&job, &CustomizeSingals::message_box, f_->window.get(),
                             &MainWindow::message_box);
            emit job.message_box(MessageRequest{mode, "标题", "正文", QMessageBox::StandardButtons(buttons),
                                                QMessageBox::StandardButton(defaultButton)});
        }).join();
        // Nothing has reached the window until this line delivers the queued call. Without it the
        // rows that expect no box would pass without testing anything.
        QCoreApplication::sendPostedEvents();
        if (icon == QMessageBox::NoIcon) {
            QVERIFY(f_->boxes->seen.isEmpty());
            return;
        }
        QCOMPARE(f_->boxes->seen.size(), 1);
        const auto& box = f_->boxes->seen[0];
        QCOMPARE(box.title, QString("标题"));
        QCOMPARE(box.text, QString("正文"));
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(int(box.buttons), buttons);
        QCOMPARE(int(box.defaultButton), defaultButton);
    }

    void second_request_opens_over_the_first() {
        std::thread([&] {
            CustomizeSingals job;
            QObject::connect(&job, &CustomizeSingals::message_box, f_->window.get(),
                             &MainWindow::message_box);
            // Both requests are queued before the main thread handles either. The second is then
            // delivered while the first box is still waiting for its answer, which is what puts
            // one box over the other.
            emit job.message_box(MessageRequest{WARNING, "一", "first", QMessageBox::Ok, QMessageBox::Ok});
            emit job.message_box(MessageRequest{INFO, "二", "second", QMessageBox::Ok, QMessageBox::Ok});
        }).join();
        QCoreApplication::sendPostedEvents();
        // The box on top is answered first.
        QCOMPARE(f_->boxes->seen.size(), 2);
        QCOMPARE(f_->boxes->seen[0].title, QString("二"));
        QCOMPARE(f_->boxes->seen[1].title, QString("一"));
    }

    void status_tip_keeps_the_last_writer_data() {
        QTest::addColumn<bool>("versionLast");
        QTest::addColumn<QString>("tip");
        QTest::newRow("version second") << true << "有新版本!(1.0.4)";
        QTest::newRow("catalogue failure second") << false << "获取云Quenholt信息失败:返回值为:503";
    }
    void status_tip_keeps_the_last_writer() {
        QFETCH(bool, versionLast);
        QFETCH(QString, tip);
        // Each of these outcomes writes the status tip when delivered alone, so running them in
        // both orders shows that neither has priority over the other.
        auto catalogue = [&] { deliver(f_->window->id(), INIT, GETMODS, false, "返回值为:503"); };
        auto version = [&] {
            deliver(f_->window->id(), INIT, GETNEWVERSION, true, "{\"version\":\"1.0.4\"}");
        };
        if (versionLast) {
            catalogue();
            version();
        } else {
            version();
            catalogue();
        }
        QCOMPARE(f_->window->statusTip(), tip);
    }

    void fetch_for_a_destroyed_window_reports_nowhere() {
        // The id is copied while the window still exists; after the reset it is the only handle
        // left for addressing the outcomes.
        WindowId gone = f_->window->id();
        f_->window.reset();
        // Its outcome arrives after the window went away: nothing may touch it (the sanitizers watch).
        deliver(gone, REFRESH, GETMODS, false, "返回值为:404");
        deliver(gone, INIT, GETNEWVERSION, true, "{\"version\":\"9\"}");
        QVERIFY(f_->boxes->seen.isEmpty());
    }

    void a_window_built_where_a_destroyed_one_stood_gets_none_of_its_replies() {
        // One storage for both windows, so that the second stands at the first one's address.
        struct alignas(MainWindow) Storage {
            // Plain bytes neither construct nor destroy a window, so the test calls the
            // constructors and destructors itself, and the storage outlives both windows.
            std::byte bytes[sizeof(MainWindow)];
        };
        auto storage = std::make_unique<Storage>();
        auto* first = new (storage->bytes) MainWindow(nullptr, f_->remote->endpoints());
        const WindowId gone = first->id();
        first->~MainWindow();
        auto* second = new (storage->bytes) MainWindow(nullptr, f_->remote->endpoints());
        // The test means something only if the addresses match. The next check then shows that a
        // window is told apart by its id and not by where it stands.
        QCOMPARE(static_cast<void*>(second), static_cast<void*>(first));
        QVERIFY(second->id() != gone);
        // The second window's own log has to land first. If it came after the stale one, it would
        // overwrite the wrong text and hide the mistake.
        QTRY_COMPARE(second->plainTextEdit_updatelog->toPlainText(), QString("启动日志"));

        // One stale outcome would replace the log and the other would open a box, so the checks
        // below catch either if it reached the second window.
        deliver(gone, INIT, GETUPDATELOG, true, "旧窗口的日志");
        deliver(gone, REFRESH, GETMODS, false, "返回值为:404");
        QCOMPARE(second->plainTextEdit_updatelog->toPlainText(), QString("启动日志"));
        QVERIFY(f_->boxes->seen.isEmpty());
        second->~MainWindow();
    }
};

QTEST_MAIN(TestFetch)
#include "test_fetch.moc"
