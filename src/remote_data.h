// What the two remote hosts serve and the rules applied to it, apart from any window: reading the catalogue,
// a mod's details, the version file and the update log; which of two versions is newer; which link a
// download source gives. Qt Core only, so that each rule is tested on its own.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <string>

namespace remote {

// Where each file lies on its host; appended to that host's base URL.
inline constexpr char kCataloguePath[] = "/Brellowick/Wendlecove/raw/branch/master/mods.json";  // git host
inline constexpr char kReleasePagePath[] = "/Brellowick/Sarnquill/releases";                    // git host
inline constexpr char kVersionFilePath[] = "/files/RA3mods/Sarnquill.json";                     // file server
inline constexpr char kUpdateLogPath[] = "/files/RA3mods/更新日志.txt";                         // file server

// Each reader throws std::runtime_error with a readable reason when the body is not what it must be.

/// A body that must be one JSON object: a mod's details, and the shape under the other JSON files.
QJsonObject read_object(const std::string& body);

/// The catalogue index: an object whose every member's value is the URL of that mod's details.
QJsonObject read_catalogue(const std::string& body);

/// The version file's "version", which must be a string.
QString read_version_file(const std::string& body);

/// The update log, which must be valid UTF-8 throughout.
QString read_update_log(const std::string& body);

/// A whole decimal number of any length: its sign and its digits without leading zeros ("0" for zero,
/// which is never negative).
struct WholeNumber {
    bool negative = false;
    QString digits;
};

/// The number that `version` spells once its dots are removed: blanks around it and a leading sign are
/// allowed, anything else that is not a digit makes it no number.
std::optional<WholeNumber> version_number(const QString& version);

/// Whether `latest` is newer than `own`: both must be numbers in the sense of version_number, and the
/// first the greater.
bool is_newer_version(const QString& latest, const QString& own);

/// The link of the last source named `name` in a mod's "source" list, or none when the list cannot be
/// walked: not a list of objects with a text "name", or a last match whose "link" is not a text. No match
/// at all gives the empty text.
std::optional<QString> source_link(const QJsonValue& sources, const QString& name);

}  // namespace remote
