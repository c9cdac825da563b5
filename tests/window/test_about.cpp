// The about tab: the latest version against our own, the failure text, the update log and the release page.
#include <QDesktopServices>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "main.h"
#include "remote_window.h"
#include "window_support.h"

/// Stands in for the system's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class TestAbout : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::RemoteWindow> f_;

private slots:
    void init() {
        f_ = std::make_unique<testsupport::RemoteWindow>();
        // Nothing is served: the start-up fetches end quietly and are done before each test begins.
        f_->open();
        QTRY_VERIFY(f_->window->statusTip().contains("返回值为:404"));
        QTRY_VERIFY(f_->window->label_about_newverison->text().contains("返回值为:404"));
        QTRY_COMPARE(f_->window->plainTextEdit_updatelog->toPlainText(),
                     QString("获取更新日志失败:返回值为:404"));
        f_->window->setStatusTip("旧提示");
    }
    void cleanup() {
        QVERIFY(f_->boxes->seen.isEmpty());
        f_.reset();
    }

    // The comparison itself is tested apart from the window; these rows show that the slot follows it.
    void latest_version_against_ours_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "1.0.3" << false;
        QTest::newRow("next patch") << "1.0.4" << true;
    }
    void latest_version_against_ours() {
        QFETCH(QString, latest);
        QFETCH(bool, newer);
        f_->window->set_new_version(latest);
        if (newer) {
            QCOMPARE(f_->window->label_about_newverison->text(),
                     "<font color=red>最新版本:" + latest + "(有更新!请点击发布页下载)</font>");
            QCOMPARE(f_->window->statusTip(), "有新版本!(" + latest + ")");
        } else {
            QCOMPARE(f_->window->label_about_newverison->text(), "最新版本:" + latest);
            QCOMPARE(f_->window->statusTip(), QString("旧提示"));
        }
    }

    void failure_text_is_red_and_leaves_the_status_tip() {
        f_->window->get_new_version_err("Could not resolve host: files.sarnquill.invalid");
        QCOMPARE(f_->window->label_about_newverison->text(),
                 QString("<font color=red>最新版本:连接到Kastemoor失败,原因:Could not resolve host: "
                         "files.sarnquill.invalid</font>"));
        QCOMPARE(f_->window->statusTip(), QString("旧提示"));
    }

    void update_log_is_shown_literally() {
        f_->window->set_plainTextEdit_updatelog("<b>1.0.4</b>\n- 修复 &amp; 改进");
        QCOMPARE(f_->window->plainTextEdit_updatelog->toPlainText(),
                 QString("<b>1.0.4</b>\n- 修复 &amp; 改进"));
    }

    void release_button_opens_the_page_on_each_click() {
        UrlRecorder browser;
        QDesktopServices::setUrlHandler("http", &browser, "open");
        f_->window->pushButton_release->click();
        f_->window->pushButton_release->click();
        QDesktopServices::unsetUrlHandler("http");
        const QUrl page(QString::fromStdString(f_->remote->url("/Brellowick/Sarnquill/releases")));
        QCOMPARE(browser.opened, (QList<QUrl>{page, page}));
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
