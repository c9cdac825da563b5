// The about tab: the latest version, the update log and the release page.
#include <QDesktopServices>
#include <QUrl>
#include <optional>

#include "main.h"

namespace {

/// A whole decimal number of any length: its sign and its digits without leading zeros.
struct WholeNumber {
    bool negative = false;
    QString digits;
};

/// The number that `version` spells once its dots are removed: blanks around it and a leading sign are
/// allowed, anything else that is not a digit makes it no number.
std::optional<WholeNumber> version_number(const QString& version) {
    QString text = QString(version).remove('.').trimmed();
    WholeNumber number;
    if (text.startsWith('+') || text.startsWith('-')) {
        number.negative = text.startsWith('-');
        text.remove(0, 1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    qsizetype zeros = 0;
    while (zeros + 1 < text.size() && text[zeros] == '0') {
        ++zeros;
    }
    number.digits = text.mid(zeros);
    if (number.digits == "0") {
        number.negative = false;
    }
    return number;
}

bool greater(const WholeNumber& a, const WholeNumber& b) {
    if (a.negative != b.negative) {
        return b.negative;
    }
    // Same sign: compare the magnitudes, longer first, then digit by digit.
    int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() > b.digits.size() ? 1 : -1)
                                                       : a.digits.compare(b.digits);
    return a.negative ? magnitude < 0 : magnitude > 0;
}

}  // namespace

void MainWindow::set_new_version(const QString& new_version) {
    label_about_newverison->setText("最新版本:" + new_version);
    std::optional<WholeNumber> latest = version_number(new_version);
    std::optional<WholeNumber> own = version_number(version);
    if (!latest || !own || !greater(*latest, *own)) {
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
    QDesktopServices::openUrl(
        QUrl(QString::fromStdString(endpoints_.git_host) + "/Brellowick/Sarnquill/releases"));
}
