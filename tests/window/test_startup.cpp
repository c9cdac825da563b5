// Construction of the main window: the look-ups, their warning boxes and the state they leave behind.
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <fstream>
#include <memory>

#include "environment.h"
#include "fake_registry.h"
#include "main.h"
#include "temporary_home.h"
#include "window_support.h"

namespace fs = std::filesystem;
using testsupport::ClearedEnv;
using testsupport::combo_items;
using testsupport::FakeRegistry;
using testsupport::ModalAnswerer;
using testsupport::offline_endpoints;
using testsupport::TemporaryHome;

namespace {

// Holds no game key, so the game look-up against it fails and construction opens the box titled
// 获取RA3目录失败.
const FakeRegistry kNoGame;

// Creates or overwrites a small definition file. The parent folder must exist already, since a
// stream makes none. The temporary stream closes at the end of the statement, so the bytes are on
// disk before the next line runs.
void touch(const fs::path& p) {
    std::ofstream(p) << "ra3\r\nadd-big a.big\r\n";
}

}  // namespace

// Each slot lays out a mod folder in a temporary home, starts a ModalAnswerer, then builds a
// window through make and checks its public state. Slots ending in _data supply the rows for the
// slot of the same name. Anything a window looks up while it is constructed has to be in place
// before make is called.
class TestStartup : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TemporaryHome> home_;
    // The path only: init does not create the folder, which lets a test leave it missing or put a
    // plain file there.
    fs::path mods_;

    QString home() const { return QString::fromStdString(home_->path().string()); }

    // Build a window while a ModalAnswerer is alive to close the boxes construction opens.
    std::unique_ptr<MainWindow> make(const platform::Registry& registry) {
        // Without a parent, the returned pointer is the window's sole owner, and the window goes
        // when the test's scope ends.
        return std::make_unique<MainWindow>(nullptr, offline_endpoints(registry));
    }

private slots:
    // Qt Test calls this before each test function, and again for each data row, so rows share no
    // files.
    void init() {
        home_ = std::make_unique<TemporaryHome>();
        mods_ = home_->mods();
    }
    // Releasing the home here matters for order: the assignment in init would construct the new
    // home before destroying the old one.
    void cleanup() { home_.reset(); }

    void mods_found_fill_the_box_without_a_box() {
        fs::create_directories(mods_ / "模组甲");
        fs::create_directories(mods_ / "B");
        touch(mods_ / "root.v2.skudef");
        // The upper-case extension must be found too; the count of 3 below depends on it.
        touch(mods_ / "模组甲" / "same.SKUDEF");
        touch(mods_ / "B" / "same.skudef");
        ModalAnswerer boxes;
        auto w = make(testsupport::game_registry());
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w->mods.ok);
        QCOMPARE(int(w->mods.value.size()), 3);
        // Scan order, the last extension removed, equal names kept apart by position.
        QStringList expected;
        // The expected names come from the scan result itself, so the test relies on no particular
        // directory order, only on the box following that order.
        for (const std::string& p : w->mods.value) {
            expected << mod_entry_name(p);
        }
        QCOMPARE(combo_items(w->comboBox_mods), expected);
        QCOMPARE(combo_items(w->comboBox_mods).count("same"), 2);
        QVERIFY(combo_items(w->comboBox_mods).contains("root.v2"));
        QCOMPARE(w->comboBox_mods->currentIndex(), 0);
        QCOMPARE(w->ra3_path, QString("C:\\Games\\RA3"));
        QVERIFY(w->pushButton_changeDir_RA3->isEnabled());
        QCOMPARE(w->lineEdit_nowpath->text(), QString::fromStdString(mods_.string()));
        QCOMPARE(w->base_mod_path, QString::fromStdString(mods_.string()));
        QCOMPARE(w->label_about_verison->text(), QString("当前版本:1.0.3"));
        QCOMPARE(w->version, QString("1.0.3"));
        QCOMPARE(w->listView_loacl->model(), w->listView_local_qsl);
        QCOMPARE(w->listView_loaded->model(), w->listView_loaded_qsl);
        QCOMPARE(w->listView_Network->model(), w->listView_Network_qsl);
        QVERIFY(!w->fileDialog);  // made when a directory dialog first opens
        QVERIFY(!w->isdownloading);
        QVERIFY(w->cloud_mods.isEmpty());
        QVERIFY(!w->cloud_mod_source.first.has_value());
        QCOMPARE(w->listView_Network_qsl->rowCount(), 0);
    }

    void lookup_failures_show_their_boxes_in_order_data() {
        QTest::addColumn<bool>("game");
        QTest::addColumn<QString>("mods");  // "", "missing" or "empty"
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("game missing") << false << "" << QStringList{"获取RA3目录失败"};
        QTest::newRow("mod folder missing") << true << "missing" << QStringList{"获取mod列表失败"};
        QTest::newRow("mod folder without mods") << true << "empty" << QStringList{"获取mod列表失败"};
        // Both look-ups run even when the first fails, and the game's box comes before the mod
        // list's.
        QTest::newRow("both") << false << "missing" << QStringList{"获取RA3目录失败", "获取mod列表失败"};
    }
    void lookup_failures_show_their_boxes_in_order() {
        QFETCH(bool, game);
        QFETCH(QString, mods);
        QFETCH(QStringList, titles);
        // "missing" leaves the folder uncreated. The other rows get a subfolder and other.txt,
        // whose content is that of a definition file, so only its extension keeps it out of the
        // list. Rows that expect a mod also get sub/m.skudef.
        if (mods != "missing") {
            fs::create_directories(mods_ / "sub");
            touch(mods_ / "other.txt");
            if (mods.isEmpty()) {
                touch(mods_ / "sub" / "m.skudef");
            }
        }
        ModalAnswerer boxes;
        // The cast gives both arms the common base type, so the conditional yields a reference to
        // either registry.
        auto w = make(game ? static_cast<const platform::Registry&>(testsupport::game_registry()) : kNoGame);
        // QCOMPARE leaves the function on a mismatch, so the loop can index the seen boxes by the
        // number of titles.
        QCOMPARE(boxes.seen.size(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            const testsupport::SeenModal& box = boxes.seen[i];
            QCOMPARE(box.title, titles[i]);
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.defaultButton, QMessageBox::Ok);
            // The box's own title selects the expected text: in the "both" row the first box takes
            // this branch and the second the "missing" one.
            if (box.title == "获取RA3目录失败") {
                QCOMPARE(box.text,
                         QString("无法获取RA3目录,原因:未找到RA3根目录,你确定安装了吗?或尝试修复注册表"));
            } else if (mods == "missing") {
                QCOMPARE(box.text, "未找到" + QString::fromStdString(mods_.string()));
            } else {
                QCOMPARE(box.text, QString("mod文件夹下无mod"));
            }
        }
        QCOMPARE(w->pushButton_changeDir_RA3->isEnabled(), game);
        QCOMPARE(w->ra3_path.isEmpty(), !game);
        QCOMPARE(w->mods.ok, mods.isEmpty());
        if (!mods.isEmpty()) {
            QCOMPARE(w->comboBox_mods->count(), 0);
            QCOMPARE(w->listView_local_qsl->rowCount(), 0);
            QCOMPARE(w->listView_loaded_qsl->rowCount(), 0);
        }
        // Whatever failed, the folder field and the version label are filled.
        QCOMPARE(w->lineEdit_nowpath->text(), QString::fromStdString(mods_.string()));
        QCOMPARE(w->label_about_verison->text(), QString("当前版本:1.0.3"));
    }

    void registry_error_is_named_in_the_box() {
        FakeRegistry denied;
        // A refused key must give the system's error text, unlike an absent key, which gives the
        // "not found" text. The mod folder is valid here, so exactly one box opens.
        denied.denied.insert(testsupport::kGameKey);
        fs::create_directories(mods_);
        touch(mods_ / "m.skudef");
        ModalAnswerer boxes;
        auto w = make(denied);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QString("无法获取RA3目录,原因:[WinError 5] 拒绝访问。"));
        QVERIFY(!w->pushButton_changeDir_RA3->isEnabled());
    }

    void errors_that_escape_end_construction_data() {
        QTest::addColumn<bool>("no_environment");
        QTest::newRow("no HOME, SYSTEMROOT or HOMEPATH") << true;
        QTest::newRow("mod folder is a file") << false;
    }
    void errors_that_escape_end_construction() {
        QFETCH(bool, no_environment);
        // Declared outside the if so that the variables stay cleared until after make has run.
        std::optional<ClearedEnv> cleared;
        if (no_environment) {
            cleared.emplace(std::vector<std::string>{"HOME", "SYSTEMROOT", "HOMEPATH"});
        } else {
            fs::create_directories(mods_.parent_path());
            // A plain file where the folder belongs. A missing folder only brings up a box; this
            // has to end in an exception.
            touch(mods_);
        }
        ModalAnswerer boxes;
        bool thrown = false;
        try {
            make(testsupport::game_registry());
        } catch (const std::exception&) {
            thrown = true;
        }
        QVERIFY(thrown);
    }

    void icon_comes_from_the_working_folder() {
        fs::create_directories(mods_);
        touch(mods_ / "m.skudef");
        // The working folder belongs to the whole process, so it is put back at the end, before
        // cleanup removes the home.
        QString old = QDir::currentPath();
        {
            // No icon file under the working folder: Qt's default, no message.
            QVERIFY(QDir::setCurrent(home()));
            ModalAnswerer boxes;
            auto w = make(testsupport::game_registry());
            QVERIFY(w->icon.isNull());
            QVERIFY(boxes.seen.isEmpty());
        }
        {
            QDir(home()).mkdir("ui");
            QVERIFY(QFile::copy(QStringLiteral(SARNQUILL_SOURCE_DIR "/ui/ra3.ico"), home() + "/ui/ra3.ico"));
            ModalAnswerer boxes;
            auto w = make(testsupport::game_registry());
            QVERIFY(!w->icon.isNull());
            QVERIFY(!w->windowIcon().isNull());
        }
        QVERIFY(QDir::setCurrent(old));
    }

    // The window reads its icon on a worker; whatever the file holds, the icon is the one Qt makes of it.
    void icon_is_what_qt_makes_of_the_file_data() {
        // Qt Test runs this before init, when no temporary home exists, so the rows carry bytes
        // and the test slot writes the file.
        QTest::addColumn<QByteArray>("content");
        QFile shipped(QStringLiteral(SARNQUILL_SOURCE_DIR "/ui/ra3.ico"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QTest::newRow("the shipped icon") << shipped.readAll();
        QByteArray png;
        QBuffer buffer(&png);
        QImage square(20, 20, QImage::Format_ARGB32);
        // Half-transparent (alpha 128 of 255), so the image comparison covers the alpha channel as
        // well.
        square.fill(QColor(200, 40, 40, 128));
        QVERIFY(buffer.open(QIODevice::WriteOnly) && square.save(&buffer, "PNG"));
        QTest::newRow("a PNG under the icon's name") << png;
        QTest::newRow("not an image") << QByteArray("not an image\n");
    }
    void icon_is_what_qt_makes_of_the_file() {
        QFETCH(QByteArray, content);
        fs::create_directories(mods_);
        touch(mods_ / "m.skudef");
        QVERIFY(QDir(home()).mkpath("ui"));
        QString path = home() + "/ui/ra3.ico";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Flushes the buffered bytes before the window and the expected icon read the file.
        file.close();
        QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home()));
        ModalAnswerer boxes;
        auto w = make(testsupport::game_registry());
        QVERIFY(QDir::setCurrent(old));

        // Built from an absolute path, so restoring the working folder above does not affect it.
        const QIcon expected(path);
        QCOMPARE(w->icon.isNull(), expected.isNull());
        QCOMPARE(w->icon.availableSizes(), expected.availableSizes());
        // The extra sizes also compare what is delivered for a size the file lacks. The 20x20 PNG
        // gives three sizes in four modes, 12 comparisons.
        for (QSize size : expected.availableSizes() + QList<QSize>{{24, 24}, {64, 64}}) {
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                QCOMPARE(w->icon.pixmap(size, mode).toImage(), expected.pixmap(size, mode).toImage());
            }
        }
        QCOMPARE(w->windowIcon().isNull(), expected.isNull());
    }

    // A refill clears the box first, so listeners see -1 and then 0 even though the index ends
    // where it began. An empty box being filled signals only 0, a filled one being emptied only
    // -1, and an empty one given nothing stays silent.
    void set_comboBox_reports_the_refill() {
        QComboBox box;
        QSignalSpy spy(&box, &QComboBox::currentIndexChanged);
        Process::set_comboBox(&box, {"a", "b"});
        QCOMPARE(spy.size(), 1);
        // takeFirst also empties the spy, so the next count covers the second fill alone.
        QCOMPARE(spy.takeFirst().at(0).toInt(), 0);
        Process::set_comboBox(&box, {"c", "d", "e"});
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), -1);
        QCOMPARE(spy.at(1).at(0).toInt(), 0);
        spy.clear();
        Process::set_comboBox(&box, {});
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), -1);
        QCOMPARE(box.count(), 0);
        QCOMPARE(box.currentIndex(), -1);
        spy.clear();
        Process::set_comboBox(&box, {});
        QCOMPARE(spy.size(), 0);
    }

    // Both slashes separate folders, even mixed in one path: "/x/y\Foo.SKUDEF" gives "Foo". Only
    // the final suffix goes, so "a.b.skudef" gives "a.b".
    void entry_names_drop_only_the_last_extension() {
        QCOMPARE(mod_entry_name("C:\\mods\\a.b.skudef"), QString("a.b"));
        QCOMPARE(mod_entry_name("/x/y\\Foo.SKUDEF"), QString("Foo"));
        QCOMPARE(mod_entry_name("/x/模组.skudef"), QString("模组"));
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
