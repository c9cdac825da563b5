// Reading what the hosts serve, the version comparison and the choice of a source's link.
#include "remote_data.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <stdexcept>

#include "AutoProcess.h"

namespace remote {

QJsonObject read_object(const std::string& body) {
    QJsonParseError error{};
    // An empty body is a parse error and throws here. A body such as [] parses, so only the object
    // check below turns it away.
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::runtime_error(error.errorString().toStdString());
    }
    if (!document.isObject()) {
        throw std::runtime_error("回复不是JSON对象");
    }
    return document.object();
}

QJsonObject read_catalogue(const std::string& body) {
    QJsonObject catalogue = read_object(body);
    // One value that is not a string rejects the whole catalogue, and the message names its key.
    // An empty object passes.
    for (auto it = catalogue.constBegin(); it != catalogue.constEnd(); ++it) {
        if (!it.value().isString()) {
            throw std::runtime_error("mod \"" + it.key().toStdString() + "\" 的地址不是字符串");
        }
    }
    return catalogue;
}

QString read_version_file(const std::string& body) {
    QJsonObject file = read_object(body);
    // Tested separately because value() on a missing key gives an undefined value, which would be
    // reported as a wrong type.
    if (!file.contains("version")) {
        throw std::runtime_error("缺少\"version\"");
    }
    QJsonValue version = file.value("version");
    if (!version.isString()) {
        throw std::runtime_error("\"version\"不是字符串");
    }
    return version.toString();
}

QString read_update_log(const std::string& body) {
    // Must come before the conversion: fromUtf8 reports no failure, it puts replacement characters
    // where the bytes are invalid.
    if (!is_valid_utf8(body)) {
        throw std::runtime_error("更新日志不是有效的UTF-8文本");
    }
    return QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
}

std::optional<WholeNumber> version_number(const QString& version) {
    // "1.2.3" becomes 123. Trimming reaches the ends only, so a blank between digits fails the
    // digit check below.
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
    // The last digit is always kept: "007" gives "7" and "000" gives "0".
    qsizetype zeros = 0;
    while (zeros + 1 < text.size() && text[zeros] == '0') {
        ++zeros;
    }
    number.digits = text.mid(zeros);
    // Without this "-0" and "0" would differ in sign, and greater() would call "0" the newer.
    if (number.digits == "0") {
        number.negative = false;
    }
    return number;
}

namespace {

// Relies on digits having no leading zeros; otherwise the longer text need not be the larger
// number.
bool greater(const WholeNumber& a, const WholeNumber& b) {
    if (a.negative != b.negative) {
        return b.negative;
    }
    // Same sign: compare the magnitudes, longer first, then digit by digit.
    int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() > b.digits.size() ? 1 : -1)
                                                       : a.digits.compare(b.digits);
    // Among negatives the smaller magnitude wins: for -5 against -12 magnitude is -1, so the
    // result is true.
    return a.negative ? magnitude < 0 : magnitude > 0;
}

}  // namespace

bool is_newer_version(const QString& latest, const QString& own) {
    std::optional<WholeNumber> latest_number = version_number(latest);
    std::optional<WholeNumber> own_number = version_number(own);
    // Equal versions give false, as does either text that is no number.
    return latest_number && own_number && greater(*latest_number, *own_number);
}

std::optional<QString> source_link(const QJsonValue& sources, const QString& name) {
    if (!sources.isArray()) {
        return std::nullopt;
    }
    std::optional<QString> link = QString();
    // Entries after a match are still checked, so a malformed one discards a link already found.
    for (const QJsonValue& item : sources.toArray()) {
        if (!item.isObject()) {
            return std::nullopt;
        }
        QJsonObject source = item.toObject();
        QJsonValue source_name = source.value(QLatin1String("name"));
        if (!source_name.isString()) {
            return std::nullopt;
        }
        // No stop at a match: of several sources of that name, the last one counts.
        if (source_name.toString() == name) {
            QJsonValue link_value = source.value(QLatin1String("link"));
            // A later match also replaces an earlier none.
            link = link_value.isString() ? std::optional<QString>(link_value.toString()) : std::nullopt;
        }
    }
    return link;
}

}  // namespace remote
