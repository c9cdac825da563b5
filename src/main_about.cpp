// The about tab: the latest version, the update log and the release page.
#include <QDesktopServices>
#include <QUrl>

#include "main.h"
#include "remote_data.h"

void MainWindow::set_new_version(const QString& new_version) {
    label_about_newverison->setText("最新版本:" + new_version);
    if (!remote::is_newer_version(new_version, version)) {
        return;
    }
    label_about_newverison->setText("<font color=red>最新版本:" + new_version +
                                    "(有更新!请点击发布页下载)</font>");
    setStatusTip("有新版本!(" + new_version + ")");
}

void MainWindow::get_new_version_err(const QString& err) {
    label_about_newverison->setText("<font color=red>最新版本:连接到Kastemoor失败,原因:" + err + "</font>");
}

void MainWindow::set_plainTextEdit_updatelog(const QString& text) {
    plainTextEdit_updatelog->setPlainText(text);
}

void MainWindow::_on_pushButton_release_clicked() {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(endpoints_.git_host + remote::kReleasePagePath)));
}
