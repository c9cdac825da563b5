// The local tab over a real window and real folders: the mod box's handler, the load-order buttons, the
// save with its Retry loop, and the five folder buttons.
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fake_registry.h"
#include "file_contents.h"
#include "main.h"
#include "temporary_home.h"
#include "window_support.h"

namespace fs = std::filesystem;
using testsupport::combo_items;
using testsupport::FakeRegistry;
using testsupport::ModalAnswerer;
using testsupport::read_file;
using testsupport::SeenModal;
using testsupport::TemporaryHome;
using testsupport::write_file;

namespace {

// QString::fromStdString decodes its bytes as UTF-8, so the Chinese folder names used below
// compare equal to the text the widgets show.
QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Ends in CR LF, which a save drops. A file that still equals this string was therefore not
// written, even with an unchanged load order.
const std::string kTypical = "mod-game 1.12\r\nadd-big a.big\r\nadd-big b.big\r\n";
const QString kFileUnread = "当前mod的skudef文件未能读取,无法保存";

}  // namespace

// Each private slot from the third on is one test, run between init() and cleanup(). A test lays
// out folders, builds a window, drives its widgets, then compares the widgets, the recorded
// dialogs and the bytes on disk.
class TestLocal : public QObject {
    Q_OBJECT

private:
    // Owns the temporary folder tree. root_ and mods_ are paths inside it, so they are of use only
    // between init() and cleanup().
    std::unique_ptr<TemporaryHome> home_;
    fs::path root_;  // a folder for everything else a test makes
    fs::path mods_;  // the default mod folder
    FakeRegistry registry_;
    std::unique_ptr<ModalAnswerer>
        modals_;  // answers every dialog and box of a test, construction's included

    // The constructor scans the default mod folder and may open a box, so a test must write its
    // files first, and modals_ must already exist.
    std::unique_ptr<MainWindow> make() {
        return std::make_unique<MainWindow>(nullptr, testsupport::offline_endpoints(registry_));
    }

    // A window over the default folder with mods A, B and C in sub-folders.
    std::unique_ptr<MainWindow> three_mods() {
        // Each mod names one archive after itself, such as "B1.big" for B, so the load order alone
        // tells which mod is shown. The archives themselves are not created, because the load
        // order comes from the definition file.
        for (const char* name : {"A", "B", "C"}) {
            write_file(mods_ / name / (std::string(name) + ".skudef"),
                       "mod-game 1.12\r\nadd-big " + std::string(name) + "1.big\r\n");
        }
        return make();
    }

    // Makes the mod of that name current; the order of sub-folders is the file system's.
    static void pick(MainWindow& w, const char* name) {
        // findText gives -1 for a missing name. QVERIFY then records the failure and returns from
        // this helper only; the calling test carries on.
        int index = w.comboBox_mods->findText(name);
        QVERIFY(index >= 0);
        // Qt signals a change only when the index differs, so picking the mod that is already
        // current does not run the handler again.
        w.comboBox_mods->setCurrentIndex(index);
    }
    // For folders whose mods sit in sub-folders: their order in the box varies between file
    // systems, so tests compare a sorted copy.
    static QStringList sorted_items(const QComboBox* box) {
        QStringList list = combo_items(box);
        list.sort();
        return list;
    }

    // Sets the current entry, which is what the arrow, minus, up and down buttons act on. A row
    // outside the model gives an invalid index and so leaves no current entry.
    static void select_row(QListView* view, int row) { view->setCurrentIndex(view->model()->index(row, 0)); }

    // The load order that `w` shows.
    static QStringList order(const MainWindow& w) { return w.listView_loaded_qsl->stringList(); }

private slots:
    // Qt Test calls this before each test. The home comes first because the other paths derive
    // from it, and everything is made anew so that no test sees another's files, registry values
    // or recorded dialogs.
    void init() {
        home_ = std::make_unique<TemporaryHome>();
        root_ = home_->path() / "其他";
        mods_ = home_->mods();
        fs::create_directories(root_);
        fs::create_directories(mods_);
        registry_ = FakeRegistry();
        // Only the registry value is set; the folder it names is not created here. Tests that need
        // mods in the game folder write them under "RA3" themselves.
        registry_.set(testsupport::kGameKey, "Install Dir", (root_ / "RA3").string());
        modals_ = std::make_unique<ModalAnswerer>();
    }
    // Runs after each test, a failed one too. The windows are locals of the tests, so they are
    // destroyed before the answerer and the folders go.
    void cleanup() {
        modals_.reset();
        home_.reset();
    }

    void choosing_a_mod_lists_its_archives_and_load_order() {
        fs::path folder = mods_ / "模组甲";
        // Probes the filter on archive names. "b.BIG" fails on case, ".big" has nothing before its
        // ending, and "d.big.bak" ends wrongly; ".lyi" is accepted beside ".big", and "e.tar.big"
        // counts by its last ending.
        for (const char* name : {"a.big", "b.BIG", "c.lyi", ".big", "d.big.bak", "e.tar.big", "中文.big"}) {
            write_file(folder / name, "");
        }
        // A folder, not a file, but its name ends in ".big", and the listing is expected to
        // include it.
        fs::create_directories(folder / "maps.big");
        write_file(folder / "甲.skudef",
                   "\xEF\xBB\xBF"
                   "add-big bom.big\r\nadd-big data\\a.big\r\n  add-big x\r\nADD-BIG y\r\nadd-bigs d.big\r\n"
                   "add-big two  blanks\nadd-big \radd-big last");
        write_file(mods_ / "root.skudef", "mod-game\nadd-big r.big");
        write_file(mods_ / "r.big", "");

        ModalAnswerer& modals = *modals_;
        auto w = make();
        QVERIFY(modals.seen.isEmpty());
        // The box shows the definition file's name without its ending, so "甲" here, while the
        // label further down shows the folder's name, "模组甲".
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"root", "甲"}));
        // The definition file directly in the base folder: the base folder is the mod's folder.
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList({"r.big"}));
        QCOMPARE(order(*w), QStringList({"r.big"}));
        QCOMPARE(w->label_nowdir->text(), QString("当前文件夹:Mods"));
        QCOMPARE(w->lineEdit_savedir->text(), q(mods_));

        w->comboBox_mods->setCurrentIndex(1);
        // The list keeps the order in which the file system returns the entries. The expected list
        // is built with the same kind of iteration over the unchanged folder rather than written
        // out in a fixed order.
        QStringList expected;
        for (const auto& entry : fs::directory_iterator(folder)) {
            QString name = QString::fromStdString(entry.path().filename().string());
            if (QStringList({"a.big", "c.lyi", "e.tar.big", "中文.big", "maps.big"}).contains(name)) {
                expected << name;
            }
        }
        QCOMPARE(w->listView_local_qsl->stringList(), expected);
        // The first line, with its byte order mark, gives no entry, nor do the indented and the
        // upper-case lines. "add-bigs d.big" counts, as the line need only start with "add-big",
        // and the name is all that follows the first blank, so "two  blanks" keeps both of its
        // blanks. A lone CR ends a line too: the last stretch gives "" and then "last".
        QCOMPARE(order(*w), QStringList({"data\\a.big", "d.big", "two  blanks", "", "last"}));
        QCOMPARE(w->label_nowdir->text(), QString("当前文件夹:模组甲"));
        QCOMPARE(w->lineEdit_savedir->text(), q(folder));
    }

    // A definition file the editor cannot read, and a mod folder deleted after the scan: the load order
    // still shows the mod before, and "保存" writes it nowhere.
    void an_unreadable_mod_keeps_the_previous_one_and_is_not_saved() {
        write_file(mods_ / "A.skudef", kTypical);  // in the base folder: listed, and shown, first
        write_file(mods_ / "a.big", "");
        // The second line has no blank after "add-big", so no name can be cut from it. That makes
        // the whole file unreadable, although the third line is well formed.
        const std::string no_blank = "mod-game\r\nadd-big\r\nadd-big z.big\r\n";
        write_file(mods_ / "B" / "B.skudef", no_blank);
        write_file(mods_ / "B" / "b.big", "");
        // The bytes C0 AF are an overlong encoding, which UTF-8 forbids, so the file cannot be
        // decoded.
        const std::string bad_utf8 = "mod-game\r\nadd-big \xC0\xAF.big\r\n";
        write_file(mods_ / "C" / "C.skudef", bad_utf8);
        write_file(mods_ / "D" / "D.skudef", kTypical);

        ModalAnswerer& modals = *modals_;
        auto w = make();
        QCOMPARE(order(*w), QStringList({"a.big", "b.big"}));

        pick(*w, "B");
        // The folder's archives are listed even though the definition file fails, so this view
        // already shows B while the load order, label and save folder still belong to A.
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList({"b.big"}));
        QCOMPARE(order(*w), QStringList({"a.big", "b.big"}));
        QCOMPARE(w->label_nowdir->text(), QString("当前文件夹:Mods"));
        QCOMPARE(w->lineEdit_savedir->text(), q(mods_));
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().size(), 1);
        QCOMPARE(modals.boxes()[0].title, QString("保存失败"));
        QCOMPARE(modals.boxes()[0].text, kFileUnread);
        QCOMPARE(modals.boxes()[0].icon, QMessageBox::Warning);
        QCOMPARE(modals.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Had the save gone ahead, A's load order would have ended up in B's file. The unchanged
        // bytes show that the refusal comes before any write.
        QCOMPARE(read_file(mods_ / "B" / "B.skudef"), no_blank);

        pick(*w, "C");
        // C's folder holds no archive, so the empty list shows that the view moved on from B's
        // "b.big".
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList());
        w->pushButton_save->click();
        QCOMPARE(modals.boxes()[1].text, kFileUnread);
        QCOMPARE(read_file(mods_ / "C" / "C.skudef"), bad_utf8);

        // The folder cannot be listed: the box names the folder, not the definition file.
        fs::remove_all(mods_ / "D");
        // The box still offers D because its entries date from the scan at construction; only the
        // handler finds out that the folder is gone.
        pick(*w, "D");
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList());  // still C's folder
        w->pushButton_save->click();
        QVERIFY(!fs::exists(mods_ / "D"));
        QCOMPARE(modals.boxes().size(), 3);
        QCOMPARE(modals.boxes()[2].title, QString("保存失败"));
        // A different text from kFileUnread: the failure was in listing the folder, before its
        // definition file came into play.
        QCOMPARE(modals.boxes()[2].text, QString("当前mod的文件夹未能读取,无法保存"));

        // Shown whole again, it saves.
        pick(*w, "A");
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().size(), 4);
        QCOMPARE(modals.boxes()[3].title, QString("保存成功"));
        // Lines are joined by CR LF with none after the last, so the saved file is kTypical
        // without its final two bytes.
        QCOMPARE(read_file(mods_ / "A.skudef"), "mod-game 1.12\r\nadd-big a.big\r\nadd-big b.big");
    }

    // A FIFO first in the mod box, and a link to a device: the window comes up at once, neither is read,
    // and "保存" writes neither.
    void a_fifo_or_a_device_is_no_definition_file() {
        write_file(mods_ / "a.big", "");
        // Opening a FIFO for reading normally blocks until something opens it for writing, which
        // nothing here does. Code that opened it like a plain file would wait for good.
        QCOMPARE(mkfifo((mods_ / "A.skudef").c_str(), 0644), 0);  // in the base folder: shown first
        fs::create_directories(mods_ / "Z");
        // This device delivers zero bytes without end, so reading it up to the end of the file
        // would never finish. The link also shows that the check looks at the target and not only
        // at the entry.
        fs::create_symlink("/dev/zero", mods_ / "Z" / "Z.skudef");
        ModalAnswerer& modals = *modals_;
        alarm(60);  // a window held by the FIFO never comes up: end the test rather than hang
        auto w = make();
        // Cancels the pending alarm, so only the construction is under the time limit, not the
        // rest of the test or those that follow.
        alarm(0);
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"A", "Z"}));
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList({"a.big"}));
        // Empty because no mod was shown before this one, so there is no earlier load order to
        // keep; for the same reason the label below has nothing after its prefix.
        QCOMPARE(order(*w), QStringList());
        QCOMPARE(w->label_nowdir->text(), QString("当前文件夹:"));
        w->pushButton_save->click();
        pick(*w, "Z");
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().size(), 2);
        for (const SeenModal& box : modals.boxes()) {
            QCOMPARE(box.text, kFileUnread);
        }
        // Checks the kind of the entries, not their contents: a save that replaced either path
        // with a regular file would show up here.
        QVERIFY(fs::is_fifo(mods_ / "A.skudef"));
        QVERIFY(fs::is_symlink(mods_ / "Z" / "Z.skudef"));
    }

    // A definition file directly in the root: the root is the mod's folder, in the label, the save folder
    // and the start of both folder dialogs. Needs the right to write in "/"; skipped without it.
    void a_mod_in_the_root_folder() {
        // The process id keeps test runs going on at the same time from sharing one file in "/".
        fs::path file = fs::path("/") / ("sarnquill-test-" + std::to_string(getpid()) + ".skudef");
        // Deletes the file on every way out of the test, including the early return of a failed
        // check or of QSKIP. The error_code overload keeps the destructor from throwing, and a
        // file that was never created is no error.
        struct Remove {
            fs::path path;
            ~Remove() {
                std::error_code ec;
                fs::remove(path, ec);
            }
        } remove{file};
        {
            // The inner scope closes the stream, and so flushes it, before the window reads the
            // file.
            std::ofstream out(file, std::ios::binary);
            if (!out) {
                QSKIP("cannot write in /");
            }
            out << "head\r\nadd-big a.big";
        }
        // Gives the construction a mod to find; without one it would open a box and the count of
        // zero at the end would fail.
        write_file(mods_ / "M" / "M.skudef", kTypical);
        ModalAnswerer& modals = *modals_;
        auto w = make();
        // Puts the root file in the list by hand instead of scanning "/". The list must change
        // before the box is refilled, since the refill selects the first entry and the handler
        // then loads that mod.
        w->mods = {true, {file.string()}, {}};
        Process::set_comboBox(w->comboBox_mods, mod_entry_names(w->mods.value));
        QCOMPARE(order(*w), QStringList({"a.big"}));
        QCOMPARE(w->label_nowdir->text(), QString("当前文件夹:/"));
        QCOMPARE(w->lineEdit_savedir->text(), QString("/"));
        w->pushButton_nowpath->click();  // cancelled
        QCOMPARE(modals.seen.last().kind, QString("folder"));
        // The dialog for mod folders starts one level above the mod's own folder, and the parent
        // of "/" is "/" itself.
        QCOMPARE(modals.seen.last().text, QString("/"));
        w->pushButton_savedir->click();
        QCOMPARE(modals.seen.last().text, QString("/"));
        QCOMPARE(modals.boxes().size(), 0);
    }

    void arrow_copies_a_folder_entry_once() {
        // The entry and the archive differ only in case, "A.big" against "a.big". The comparison
        // for duplicates is case-sensitive, so the first copy is allowed.
        write_file(mods_ / "M" / "M.skudef", "head\r\nadd-big A.big\r\n");
        write_file(mods_ / "M" / "a.big", "");
        auto w = make();
        select_row(w->listView_loacl, 0);
        w->pushButton_R->click();
        QCOMPARE(order(*w), QStringList({"a.big", "A.big"}));
        // Changing the load order clears its current entry, so a row has to be selected again
        // before the button that removes entries can act.
        QVERIFY(!w->listView_loaded->currentIndex().isValid());
        w->pushButton_R->click();  // the folder view keeps its current entry: a duplicate is refused
        QCOMPARE(order(*w), QStringList({"a.big", "A.big"}));
        select_row(w->listView_loaded, 0);
        w->pushButton_L->click();
        QCOMPARE(order(*w), QStringList({"A.big"}));
        w->pushButton_R->click();  // removed entries can be copied again
        QCOMPARE(order(*w), QStringList({"a.big", "A.big"}));
    }

    void minus_up_and_down_move_the_current_entry() {
        write_file(mods_ / "M" / "M.skudef", "head\nadd-big x\nadd-big y\nadd-big z\n");
        auto w = make();
        for (QPushButton* button : {w->pushButton_L, w->pushButton_up, w->pushButton_down}) {
            button->click();  // no current entry
        }
        QCOMPARE(order(*w), QStringList({"x", "y", "z"}));

        // At either end the entry stays put: the last one does not wrap round to the top, nor the
        // first to the bottom.
        select_row(w->listView_loaded, 2);
        w->pushButton_down->click();
        QCOMPARE(order(*w), QStringList({"x", "y", "z"}));
        select_row(w->listView_loaded, 0);
        w->pushButton_up->click();
        QCOMPARE(order(*w), QStringList({"x", "y", "z"}));

        select_row(w->listView_loaded, 1);
        w->pushButton_up->click();
        QCOMPARE(order(*w), QStringList({"y", "x", "z"}));
        QVERIFY(!w->listView_loaded->currentIndex().isValid());
        // The move before this cleared the current entry, so a second click without a new
        // selection changes nothing.
        w->pushButton_up->click();
        QCOMPARE(order(*w), QStringList({"y", "x", "z"}));

        select_row(w->listView_loaded, 0);
        w->pushButton_down->click();
        QCOMPARE(order(*w), QStringList({"x", "y", "z"}));
        select_row(w->listView_loaded, 1);
        w->pushButton_L->click();
        QCOMPARE(order(*w), QStringList({"x", "z"}));
    }

    void plus_puts_the_typed_name_on_top() {
        write_file(mods_ / "M" / "M.skudef", "head\nadd-big a.big\n");
        ModalAnswerer& modals = *modals_;
        auto w = make();
        // One answer is used per input dialog, in this order. A null QString stands for Cancel,
        // while "" is an empty text that was confirmed; the two must stay distinct, as only the
        // second brings up the warning.
        modals.inputs = {QString(), "", "a.big", "   "};
        w->pushButton_add->click();  // cancelled
        QCOMPARE(order(*w), QStringList({"a.big"}));
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(modals.seen[0].kind, QString("input"));
        QCOMPARE(modals.seen[0].title, QString("请输入要添加的big文件名"));
        QCOMPARE(modals.seen[0].text,
                 QString("请输入要添加的big文件名,要带\".big\"后缀\n如果不了解请勿随意添加"));

        w->pushButton_add->click();  // empty
        // The count covers both kinds of dialog: the cancelled input, the empty input and the
        // warning box that followed it.
        QCOMPARE(modals.seen.size(), 3);
        QCOMPARE(modals.seen[2].kind, QString("box"));
        QCOMPARE(modals.seen[2].icon, QMessageBox::Warning);
        QCOMPARE(modals.seen[2].title, QString("错误的输入"));
        QCOMPARE(modals.seen[2].text, QString("输入内容不能为空!"));
        QCOMPARE(modals.seen[2].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(modals.seen[2].defaultButton, QMessageBox::Ok);
        QCOMPARE(order(*w), QStringList({"a.big"}));

        w->pushButton_add->click();
        w->pushButton_add->click();
        // Unlike the arrow button, this one accepts a name that is already listed, and it does not
        // trim: three blanks become an entry.
        QCOMPARE(order(*w), QStringList({"   ", "a.big", "a.big"}));
    }

    void save_writes_the_order_and_retries_until_ok() {
        fs::path file = mods_ / "M" / "M.skudef";
        write_file(file, "mod-game 1.12\nadd-big old.big\nkept\n");
        ModalAnswerer& modals = *modals_;
        auto w = make();
        // Sets the model directly, past the buttons, so the order can hold an empty entry, which
        // the plus button would refuse.
        w->listView_loaded_qsl->setStringList({"新.big", "b c.big", ""});
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().size(), 1);
        QCOMPARE(modals.boxes()[0].icon, QMessageBox::Information);
        QCOMPARE(modals.boxes()[0].title, QString("保存成功"));
        QCOMPARE(modals.boxes()[0].text, QString("保存成功"));
        QCOMPARE(modals.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The first line stays first, the entries of the load order follow, then the old lines
        // that were not "add-big" lines, so old.big goes and "kept" stays. LF line ends become CR
        // LF, the final one is dropped, and an empty entry still writes "add-big " with its blank.
        QCOMPARE(read_file(file), "mod-game 1.12\r\nadd-big 新.big\r\nadd-big b c.big\r\nadd-big \r\nkept");
        QCOMPARE(order(*w), QStringList({"新.big", "b c.big", ""}));

        // Read-only: fails, Retry fails again, Retry once it may be written succeeds.
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        w->listView_loaded_qsl->setStringList({});
        // Counts the error boxes. The first is answered with Retry while the file is still
        // read-only; the second makes it writable before its Retry, so the third attempt succeeds.
        // Boxes of other kinds get their default button.
        int critical = 0;
        modals.answer = [&](const SeenModal& s) {
            if (s.icon != QMessageBox::Critical) {
                return s.defaultButton;
            }
            if (++critical == 2) {
                fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
            }
            return QMessageBox::Retry;
        };
        w->pushButton_save->click();
        // Skips the success box of the first save, leaving two errors and one success.
        QVector<SeenModal> boxes = modals.boxes().mid(1);
        QCOMPARE(boxes.size(), 3);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(boxes[i].icon, QMessageBox::Critical);
            QCOMPARE(boxes[i].title, QString("保存失败"));
            QVERIFY2(boxes[i].text.startsWith("保存失败:") && boxes[i].text.contains("M.skudef"),
                     qPrintable(boxes[i].text));
            QCOMPARE(boxes[i].buttons, QMessageBox::Ok | QMessageBox::Retry);
            QCOMPARE(boxes[i].defaultButton, QMessageBox::Ok);
        }
        QCOMPARE(boxes[2].title, QString("保存成功"));
        // An empty load order writes no "add-big" line, leaving the first line and the other old
        // line.
        QCOMPARE(read_file(file), "mod-game 1.12\r\nkept");

        // Ok ends the loop at once and the file keeps its bytes.
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // With no answer function each box gets its default button, which for the error box is Ok.
        modals.answer = nullptr;
        w->listView_loaded_qsl->setStringList({"x.big"});
        w->pushButton_save->click();
        // One box from the first save, three from the retried one and one from this.
        QCOMPARE(modals.boxes().size(), 5);
        QCOMPARE(modals.boxes()[4].icon, QMessageBox::Critical);
        QCOMPARE(read_file(file), "mod-game 1.12\r\nkept");
        // The definition file is the only entry in the folder, so neither the failed saves nor the
        // successful ones left another file behind.
        QCOMPARE(std::distance(fs::directory_iterator(mods_ / "M"), fs::directory_iterator()), 1);
    }

    // An entry with an unpaired surrogate fails the save and leaves the file; line feeds inside entries are
    // written as CR LF, and a surrogate pair is one character like any other.
    void save_refuses_an_unpaired_surrogate_and_writes_line_feeds_as_crlf() {
        fs::path file = mods_ / "M" / "M.skudef";
        const std::string before = "head\r\nadd-big old.big\r\n";
        write_file(file, before);
        ModalAnswerer& modals = *modals_;
        auto w = make();
        // Tries each half of a surrogate pair alone, the high one and then the low one. Neither
        // has a valid UTF-8 form.
        for (QChar lone : {QChar(0xD800), QChar(0xDC00)}) {
            // The good entry comes first, so a save that wrote entries as it converted them would
            // have changed the file before reaching the bad one.
            w->listView_loaded_qsl->setStringList({"ok.big", QString("a") + lone + "b.big"});
            w->pushButton_save->click();
            QCOMPARE(modals.boxes().last().icon, QMessageBox::Critical);
            QVERIFY2(modals.boxes().last().text.startsWith("保存失败:") &&
                         modals.boxes().last().text.contains("UTF-8"),
                     qPrintable(modals.boxes().last().text));
            QCOMPARE(read_file(file), before);
        }
        w->listView_loaded_qsl->setStringList({"x\ny.big", QString::fromUcs4(U"\U0001F600.big")});
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().last().title, QString("保存成功"));
        // "x\ny.big" is a single entry in the list but takes up two lines in the file, and the
        // second, "y.big", has no "add-big" in front.
        QCOMPARE(read_file(file), "head\r\nadd-big x\r\ny.big\r\nadd-big \U0001F600.big");
    }

    // An empty box, and a box with entries but no current one: "保存" writes nothing.
    void save_without_a_selected_mod_writes_nothing() {
        ModalAnswerer& modals = *modals_;
        auto w = make();
        QCOMPARE(modals.boxes().size(), 1);  // no mods at start-up
        QCOMPARE(modals.boxes()[0].text, QString("mod文件夹下无mod"));
        // The plus button works with no mod selected, which gives the save below a load order that
        // belongs to no file.
        modals.inputs = {"x.big"};
        w->pushButton_add->click();
        QCOMPARE(order(*w), QStringList({"x.big"}));
        w->pushButton_save->click();
        // Still only the start-up box: with no current mod the save does nothing and says nothing,
        // unlike the refusal for a mod that could not be read.
        QCOMPARE(modals.boxes().size(), 1);

        // Mods appear; "刷新" fills the box and puts back the index it had: none.
        write_file(mods_ / "A" / "A.skudef", kTypical);
        write_file(mods_ / "B" / "B.skudef", "other\r\nadd-big o.big");
        w->pushButton_localRefresh->click();
        QCOMPARE(sorted_items(w->comboBox_mods), QStringList({"A", "B"}));
        QCOMPARE(w->comboBox_mods->currentIndex(), -1);
        // The editor still shows the first mod of the refill.
        QCOMPARE(order(*w), combo_items(w->comboBox_mods)[0] == "A" ? QStringList({"a.big", "b.big"})
                                                                    : QStringList({"o.big"}));
        // Makes the shown order differ from both files, so a write to either would show in the
        // bytes compared below.
        w->listView_loaded_qsl->setStringList({"changed.big"});
        w->pushButton_save->click();
        QCOMPARE(modals.boxes().size(), 1);
        QCOMPARE(read_file(mods_ / "A" / "A.skudef"), kTypical);
        QCOMPARE(read_file(mods_ / "B" / "B.skudef"), "other\r\nadd-big o.big");
    }

    void mod_folder_dialog_starts_above_the_mod_and_switches() {
        auto w = three_mods();
        fs::path other = root_ / "另一个";
        write_file(other / "X" / "X.skudef", "x\r\nadd-big x.big");
        write_file(other / "X" / "x.big", "");
        fs::path empty = root_ / "empty";
        fs::create_directories(empty);

        ModalAnswerer& modals = *modals_;
        // Answers for the three folder dialogs in order: cancel, a folder without mods, a folder
        // with one.
        modals.folders = {"", q(empty), q(other)};
        pick(*w, "B");
        w->pushButton_nowpath->click();  // cancelled
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(modals.seen[0].kind, QString("folder"));
        // B's definition file lies in mods_/B, so one level above its folder is mods_.
        QCOMPARE(modals.seen[0].text, q(mods_));
        QCOMPARE(w->comboBox_mods->currentText(), QString("B"));
        QCOMPARE(w->lineEdit_nowpath->text(), q(mods_));
        QCOMPARE(order(*w), QStringList({"B1.big"}));

        w->pushButton_nowpath->click();  // a folder without mods
        QCOMPARE(modals.boxes().size(), 1);
        QCOMPARE(modals.boxes()[0].title, QString("获取mod列表失败"));
        QCOMPARE(modals.boxes()[0].text, QString("mod文件夹下无mod"));
        QCOMPARE(modals.boxes()[0].icon, QMessageBox::Warning);
        QCOMPARE(w->lineEdit_nowpath->text(), q(mods_));
        // The new folder is adopted only once mods are found in it. After the failure the path
        // field, the base folder and the selection are as before.
        QCOMPARE(w->base_mod_path, q(mods_));
        QCOMPARE(w->comboBox_mods->currentText(), QString("B"));

        w->pushButton_nowpath->click();
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"X"}));
        QCOMPARE(w->lineEdit_nowpath->text(), q(other));
        QCOMPARE(w->base_mod_path, q(other));
        QCOMPARE(order(*w), QStringList({"x.big"}));
        QCOMPARE(w->listView_local_qsl->stringList(), QStringList({"x.big"}));
        QCOMPARE(w->lineEdit_savedir->text(), q(other / "X"));
    }

    void mod_folder_dialog_start_for_a_root_mod_and_for_none() {
        {
            write_file(mods_ / "root.skudef", "r\r\n");
            ModalAnswerer& modals = *modals_;
            auto w = make();
            w->pushButton_nowpath->click();
            // The definition file lies in mods_ itself, so the dialog starts one level above
            // mods_.
            QCOMPARE(modals.seen.last().text, q(mods_.parent_path()));
            // The second window makes its own scan, so the file must be gone before that window is
            // built.
            fs::remove(mods_ / "root.skudef");
        }
        ModalAnswerer& modals = *modals_;
        auto w = make();  // no mods: the box is empty
        w->pushButton_nowpath->click();
        QCOMPARE(modals.seen.last().kind, QString("folder"));
        // With no mod selected there is no folder to go up from, and the dialog starts in the base
        // folder itself.
        QCOMPARE(modals.seen.last().text, q(mods_));
    }

    void game_folder_button() {
        auto w = three_mods();
        write_file(root_ / "RA3" / "G" / "G.skudef", "g\r\nadd-big g.big");
        ModalAnswerer& modals = *modals_;
        w->pushButton_changeDir_RA3->click();
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"G"}));
        QCOMPARE(w->lineEdit_nowpath->text(), q(root_ / "RA3"));
        QCOMPARE(order(*w), QStringList({"g.big"}));

        // Without a game folder the button disables itself and says nothing.
        FakeRegistry none;
        w.reset();
        write_file(mods_ / "A" / "A.skudef", kTypical);
        // Built directly because make() would pass registry_, which has the game folder set.
        auto v = std::make_unique<MainWindow>(nullptr, testsupport::offline_endpoints(none));
        QCOMPARE(modals.boxes().size(), 1);  // the construction's own box
        // click() does nothing on a disabled button, so it is enabled first to make sure that the
        // handler runs and disables it itself.
        v->pushButton_changeDir_RA3->setEnabled(true);
        v->pushButton_changeDir_RA3->click();
        QVERIFY(!v->pushButton_changeDir_RA3->isEnabled());
        QCOMPARE(modals.boxes().size(), 1);
        QCOMPARE(v->lineEdit_nowpath->text(), q(mods_));
    }

    void default_folder_button_and_refresh_after_a_failure() {
        auto w = three_mods();
        ModalAnswerer& modals = *modals_;
        w->pushButton_changeDir_RA3->click();  // the game folder has no mods
        QCOMPARE(modals.boxes().size(), 1);
        write_file(root_ / "RA3" / "R" / "R.skudef", "r\r\n");
        w->pushButton_changeDir_RA3->click();
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"R"}));

        w->pushButton_changeDir_mod->click();
        QCOMPARE(sorted_items(w->comboBox_mods), QStringList({"A", "B", "C"}));
        QCOMPARE(w->lineEdit_nowpath->text(), q(mods_));
        QCOMPARE(w->base_mod_path, q(mods_));

        // The default folder loses its mods: the base folder moves there anyway, the rest stays.
        w->pushButton_changeDir_RA3->click();
        fs::remove_all(mods_);
        w->pushButton_changeDir_mod->click();
        QCOMPARE(modals.boxes().size(), 2);
        QCOMPARE(modals.boxes()[1].text, QString("未找到") + q(mods_));
        // Here the base folder and the path field part ways: the base folder is now mods_, while
        // the field and the mod box still show the game folder.
        QCOMPARE(w->base_mod_path, q(mods_));
        QCOMPARE(w->lineEdit_nowpath->text(), q(root_ / "RA3"));
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"R"}));

        // The save folder's dialog, with a field that names nothing, starts in the default folder.
        fs::create_directories(mods_);
        w->lineEdit_savedir->setText(q(root_ / "gone"));
        w->pushButton_savedir->click();
        QCOMPARE(modals.seen.last().kind, QString("folder"));
        QCOMPARE(modals.seen.last().text, q(mods_));

        // A successful refresh makes the shown folder the base folder again.
        w->pushButton_localRefresh->click();
        // The refresh goes by the folder in the path field, not by the base folder, which was
        // mods_ until now.
        QCOMPARE(w->base_mod_path, q(root_ / "RA3"));
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"R"}));
    }

    void refresh_keeps_the_selection() {
        auto w = three_mods();
        pick(*w, "B");
        int index = w->comboBox_mods->currentIndex();
        // A refresh reads the definition file again, so edits not yet saved are lost; the order
        // below comes from the rewritten file.
        w->listView_loaded_qsl->setStringList({"unsaved"});
        write_file(mods_ / "B" / "B.skudef", "mod-game\r\nadd-big B2.big\r\n");
        w->pushButton_localRefresh->click();
        QCOMPARE(w->comboBox_mods->currentIndex(), index);
        QCOMPARE(w->comboBox_mods->currentText(), QString("B"));
        QCOMPARE(order(*w), QStringList({"B2.big"}));
        QCOMPARE(w->lineEdit_savedir->text(), q(mods_ / "B"));

        // A single mod left: it stays selected.
        fs::remove_all(mods_ / "A");
        fs::remove_all(mods_ / "C");
        w->pushButton_localRefresh->click();
        QCOMPARE(combo_items(w->comboBox_mods), QStringList({"B"}));
        // B's old index may lie beyond the shrunken list, depending on the order of the first
        // scan, yet the remaining mod must end up selected.
        QCOMPARE(w->comboBox_mods->currentIndex(), 0);
    }

    // The shown folder is gone: back to the default folder, with its first mod selected.
    void refresh_of_a_deleted_folder_goes_to_the_default_folder() {
        auto w = three_mods();
        fs::path other = root_ / "另一个";
        for (const char* name : {"P", "Q"}) {
            write_file(other / name / (std::string(name) + ".skudef"), "p\r\n");
        }
        ModalAnswerer& modals = *modals_;
        modals.folders = {q(other)};
        w->pushButton_nowpath->click();
        // Leaves index 0 on purpose: the old index 1 would also be valid among A, B and C, so the
        // 0 below shows that the selection was reset and not restored.
        w->comboBox_mods->setCurrentIndex(1);
        fs::remove_all(other);
        w->pushButton_localRefresh->click();
        QCOMPARE(modals.boxes().size(), 0);
        QCOMPARE(sorted_items(w->comboBox_mods), QStringList({"A", "B", "C"}));
        QCOMPARE(w->comboBox_mods->currentIndex(), 0);
        QCOMPARE(w->lineEdit_nowpath->text(), q(mods_));
        QCOMPARE(order(*w), QStringList({w->comboBox_mods->currentText() + "1.big"}));
    }

    void save_folder_dialog() {
        auto w = three_mods();
        ModalAnswerer& modals = *modals_;
        modals.folders = {"", q(root_)};
        // Which mod comes first depends on the file system, so the expected folder is built from
        // the name that the box shows.
        QString first = q(mods_) + "/" + w->comboBox_mods->currentText();
        w->pushButton_savedir->click();  // cancelled: starts at the mod's folder, keeps the field
        QCOMPARE(modals.seen.last().text, first);
        QCOMPARE(w->lineEdit_savedir->text(), first);
        w->pushButton_savedir->click();
        QCOMPARE(w->lineEdit_savedir->text(), q(root_));
        w->lineEdit_savedir->clear();
        // Both queued folders are used up, so this dialog is cancelled and the field stays empty.
        w->pushButton_savedir->click();  // an empty field: the base folder
        QCOMPARE(modals.seen.last().text, q(mods_));
        QCOMPARE(w->lineEdit_savedir->text(), QString());
    }
};

QTEST_MAIN(TestLocal)
#include "test_local.moc"
