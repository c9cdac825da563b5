// The network tab: the catalogue list, clicks on its rows, the refresh button and the details page.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <memory>

#include "main.h"
#include "remote_window.h"
#include "window_support.h"

using testsupport::combo_items;

namespace {

std::string details(const QString& name, const QString& version) {
    QJsonObject source{{"name", "下载源"}, {"link", "http://h/" + name + ".7z"}};
    QJsonObject object{{"name", name},
                       {"author", "作者" + name},
                       {"version", version},
                       {"introduce", "介绍" + name},
                       {"source", QJsonArray{source}}};
    return QJsonDocument(object).toJson().toStdString();
}

// The details page in the order in which set_network_page writes it.
QStringList page(MainWindow* w) {
    return {w->label_name->text(),
            w->label_author->text(),
            w->label_version->text(),
            w->plainTextEdit_introduce->toPlainText(),
            w->cloud_mod_source.first.value_or("<none>") + " " +
                QString::fromUtf8(
                    QJsonDocument(QJsonArray{w->cloud_mod_source.second}).toJson(QJsonDocument::Compact)),
            combo_items(w->comboBox_download).join(",")};
}

}  // namespace

// Qt Test runs init before and cleanup after each test function and each data row, so every case
// gets its own window and remote, and the hit counts start afresh.
class TestNetwork : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::RemoteWindow> f_;

    void click_row(const QString& name) {
        // indexOf yields -1 for a name that is not listed, which the next check catches.
        int row = int(f_->window->listView_Network_qsl->stringList().indexOf(name));
        QVERIFY(row >= 0);
        QRect rect = f_->window->listView_Network->visualRect(f_->window->listView_Network_qsl->index(row));
        // visualRect is in viewport coordinates, so the click has to go to the viewport and not to
        // the view itself.
        QTest::mouseClick(f_->window->listView_Network->viewport(), Qt::LeftButton, {}, rect.center());
    }

private slots:
    void init() {
        f_ = std::make_unique<testsupport::RemoteWindow>();
        // The replies are registered before open(), so the start-up requests already find them.
        // The catalogue maps each row's name to the address of its details.
        f_->remote->reply(testsupport::kCataloguePath, 200,
                          "{\"甲\":\"" + f_->remote->url("/details/a") + "\",\"乙\":\"" +
                              f_->remote->url("/details/b") + "\"}");
        f_->remote->reply("/details/a", 200, details("甲", "1.0"));
        f_->remote->reply("/details/b", 200, details("乙", "2.0"));
        f_->open();
        f_->window->tabWidget_Main->setCurrentWidget(f_->window->tab_Network);
        f_->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f_->window.get()));
        // Waiting for the catalogue, the update log and the version label lets all three start-up
        // requests finish before a test body runs; the exact hit total checked later relies on
        // that.
        QTRY_COMPARE(f_->window->listView_Network_qsl->rowCount(), 2);
        // The version file and the update log are not served: both report quietly, without a box.
        QTRY_VERIFY(!f_->window->plainTextEdit_updatelog->toPlainText().isEmpty());
        QTRY_VERIFY(f_->window->label_about_newverison->text().contains("返回值为:404"));
    }
    void cleanup() {
        // A message box in any test fails it here, even if the test itself never looks at the
        // boxes.
        QVERIFY(f_->boxes->seen.isEmpty());
        f_.reset();
    }

    void a_click_fetches_the_rows_details_and_again_on_the_same_row() {
        click_row("甲");
        QTRY_COMPARE(f_->window->label_name->text(), QString("名称:甲"));
        // QJsonObject keeps its keys sorted, so "link" comes before "name" although details()
        // lists them the other way round.
        QCOMPARE(page(f_->window.get()),
                 (QStringList{"名称:甲", "作者:作者甲", "版本:1.0", "介绍甲",
                              "甲 [[{\"link\":\"http://h/甲.7z\",\"name\":\"下载源\"}]]", "下载源"}));
        // The new version number makes the second fetch visible: the label can only reach 1.1 if
        // the same row was requested again.
        f_->remote->reply("/details/a", 200, details("甲", "1.1"));
        click_row("甲");
        QTRY_COMPARE(f_->window->label_version->text(), QString("版本:1.1"));
        QCOMPARE(f_->remote->hits("/details/a"), 2);
        QCOMPARE(f_->remote->hits("/details/b"), 0);
    }

    void no_current_row_starts_no_fetch_and_a_refresh_keeps_the_page() {
        click_row("乙");
        QTRY_COMPARE(f_->window->label_name->text(), QString("名称:乙"));
        QStringList shown = page(f_->window.get());

        f_->remote->reply(testsupport::kCataloguePath, 200,
                          "{\"丙\":\"" + f_->remote->url("/details/c") + "\"}");
        f_->window->pushButton_refresh->click();
        QTRY_COMPARE(f_->window->listView_Network_qsl->stringList(), QStringList{"丙"});
        // Replacing the list leaves no current row, which is the state the handler is tested in
        // below.
        QVERIFY(!f_->window->listView_Network->currentIndex().isValid());
        QCOMPARE(page(f_->window.get()), shown);

        // The view only reports clicks on rows; the handler itself must refuse when no row is current.
        emit f_->window->listView_Network->clicked(QModelIndex());
        // This second refresh also gives a stray request from the emitted signal time to show up:
        // the total would then be 7, not 6.
        f_->remote->reply(testsupport::kCataloguePath, 200, "{}");
        f_->window->pushButton_refresh->click();
        QTRY_COMPARE(f_->window->listView_Network_qsl->rowCount(), 0);
        QCOMPARE(f_->remote->total_hits(), 3 + 1 + 2);  // start-up, the click on 乙, two refreshes
        QCOMPARE(page(f_->window.get()), shown);
    }

    void details_arriving_out_of_order_leave_the_last_arrival_shown() {
        // The held reply for 甲 arrives only after the one for 乙. Waiting for the hit first ensures
        // that the request is already out when the second row is clicked.
        f_->remote->hold("/details/a");
        click_row("甲");
        QTRY_COMPARE(f_->remote->hits("/details/a"), 1);
        click_row("乙");
        QTRY_COMPARE(f_->window->label_name->text(), QString("名称:乙"));
        f_->remote->release("/details/a");
        QTRY_COMPARE(f_->window->label_name->text(), QString("名称:甲"));
        QCOMPARE(f_->window->cloud_mod_source.first, std::optional<QString>("甲"));
        // The page follows the last reply while the selection follows the last click, so here they
        // name different rows.
        QCOMPARE(f_->window->listView_Network->currentIndex().data().toString(), QString("乙"));
    }

    void details_stop_at_the_first_bad_member_data() {
        QTest::addColumn<QByteArray>("json");
        // The steps follow page(): name, author, version, introduction, stored source, download
        // box. A bad member leaves its own step and all later ones as they were.
        QTest::addColumn<int>("steps");  // how many of the page's six steps take effect
        const QByteArray good_source =
            "\"source\":[{\"name\":\"源1\",\"link\":\"l1\"},{\"name\":\"源1\",\"link\":\"l2\"}]";
        auto object = [](const QByteArray& members) { return "{" + members + "}"; };
        const QByteArray head =
            "\"name\":\"新\",\"author\":\"新作者\",\"version\":\"3\",\"introduce\":\"新介绍\"";
        // Both equal names are expected in the download box, giving "源1,源1".
        QTest::newRow("complete, same source name twice") << object(head + "," + good_source) << 6;
        // All six steps count here: the box must end up empty, without the entry left from the
        // earlier page.
        QTest::newRow("empty source list") << object(head + ",\"source\":[]") << 6;
        QTest::newRow("name missing")
            << object("\"author\":\"a\",\"version\":\"3\",\"introduce\":\"i\"," + good_source) << 0;
        QTest::newRow("name a number")
            << object("\"name\":1,\"author\":\"a\",\"version\":\"3\",\"introduce\":\"i\"") << 0;
        QTest::newRow("author missing")
            << object("\"name\":\"新\",\"version\":\"3\",\"introduce\":\"i\"," + good_source) << 1;
        QTest::newRow("version a number")
            << object("\"name\":\"新\",\"author\":\"新作者\",\"version\":3,\"introduce\":\"i\"," +
                      good_source)
            << 2;
        QTest::newRow("introduce missing")
            << object("\"name\":\"新\",\"author\":\"新作者\",\"version\":\"3\"," + good_source) << 3;
        QTest::newRow("source missing") << object(head) << 4;
        // Any source value that is present gets stored before its elements are checked, so these
        // last three rows reach step 5 and only the download box keeps its old entry.
        QTest::newRow("source not a list") << object(head + ",\"source\":\"http://h/x.7z\"") << 5;
        QTest::newRow("source element without name") << object(head + ",\"source\":[{\"link\":\"l\"}]") << 5;
        QTest::newRow("source element not an object") << object(head + ",\"source\":[\"源\"]") << 5;
    }
    void details_stop_at_the_first_bad_member() {
        QFETCH(QByteArray, json);
        QFETCH(int, steps);
        // Fills the page with known old values, so that a skipped step can be told apart from one
        // that wrote an empty text.
        f_->window->set_network_page(QJsonDocument::fromJson(details("旧", "1").c_str()).object());
        QStringList before = page(f_->window.get());

        QJsonObject res = QJsonDocument::fromJson(json).object();
        // Malformed JSON would parse to an empty object, and the rows expecting 0 steps would then
        // pass without testing their bad member.
        QVERIFY(!res.isEmpty());
        f_->window->set_network_page(res);

        QStringList sources;
        for (const QJsonValue& s : res.value("source").toArray()) {
            sources << s.toObject().value("name").toString();
        }
        // What the page would show if every step took effect. Bad members turn into empty texts
        // here, but those entries are cut off below.
        QStringList complete = {
            "名称:" + res.value("name").toString(),
            "作者:" + res.value("author").toString(),
            "版本:" + res.value("version").toString(),
            res.value("introduce").toString(),
            res.value("name").toString() + " " +
                QString::fromUtf8(
                    QJsonDocument(QJsonArray{res.value("source")}).toJson(QJsonDocument::Compact)),
            sources.join(",")};
        // With steps = 2, the new name and author are followed by the old version, introduction,
        // source and box entries.
        QStringList expected = complete.mid(0, steps) + before.mid(steps);
        QCOMPARE(page(f_->window.get()), expected);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it.
QTEST_MAIN(TestNetwork)
#include "test_network.moc"
