// The rules on what the remote hosts serve, without a window or a server: each reader on good and bad
// bodies, the version comparison and the choice of a source's link.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <functional>
#include <stdexcept>
#include <string>

#include "remote_data.h"

namespace {

// Expected in place of a reason that the JSON reader words itself: any non-empty text.
const QString kParserReason = "<parser>";

/// The reason `read` refuses with, or the null text when it succeeds.
QString refusal(const std::function<void()>& read) {
    // Turns a throwing reader into a text that a table row can hold. Exceptions of types not
    // derived from std::runtime_error are not caught here and leave the test function, so a reader
    // that throws something else does not pass as an ordinary refusal.
    try {
        read();
    } catch (const std::runtime_error& e) {
        // The message is read as UTF-8, which the Chinese reasons in the tables need in order to
        // compare equal.
        return QString::fromUtf8(e.what());
    }
    // A null and an empty QString compare equal, so a refusal has to carry some text to be told
    // from success.
    return QString();
}

// QVERIFY2 and QCOMPARE return from the function they stand in, here this helper and not the test
// that called it. The failure is still recorded, but the caller goes on, so the tests call this as
// their last step.
void compare_refusal(const QString& actual, const QString& expected) {
    if (expected == kParserReason) {
        QVERIFY2(!actual.isEmpty(), "the reader accepted the body");
    } else {
        QCOMPARE(actual, expected);
    }
}

/// The value of the only member of a JSON object text, so that a table can hold any JSON value as text.
QJsonValue value_of(const QByteArray& json) {
    // The wrapping object lets a lone string or number be parsed too: the text 5 becomes {"v":5}
    // and comes back as a number. Text that is not JSON gives an empty document, and the lookup
    // then returns an undefined value, which the caller has to check for.
    return QJsonDocument::fromJson("{\"v\":" + json + "}").object().value("v");
}

}  // namespace

// QtTest runs each private slot as a test. A slot with the suffix _data fills the table first,
// then the slot of the same name without the suffix runs once per row. The two are paired by name
// alone, so rename them together.
class TestRemoteData : public QObject {
    Q_OBJECT

private slots:
    // The column names and types must match the QFETCH lines of the test below, since they are
    // matched at run time and not by the compiler.
    void read_object_takes_one_object_only_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");  // null: read whole
        // QString() is null while QString("") is not, and the test takes a null reason to mean
        // success, so a row that expects success must use the former.
        QTest::newRow("empty object") << QByteArray("{}") << QString();
        QTest::newRow("nested, blanks around")
            << QByteArray(" \r\n{\"甲\":[1,{\"乙\":null}],\"丙\":\"丁\"}\n") << QString();
        // An empty body is an error, not an empty object.
        QTest::newRow("empty body") << QByteArray() << kParserReason;
        QTest::newRow("html") << QByteArray("<html>") << kParserReason;
        QTest::newRow("cut short") << QByteArray("{\"甲\":") << kParserReason;
        QTest::newRow("trailing text") << QByteArray("{} x") << kParserReason;
        QTest::newRow("two objects") << QByteArray("{}{}") << kParserReason;
        // The structure around the string is good JSON; the bytes inside it alone cause the
        // refusal, since 0xC0 does not occur in valid UTF-8.
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"a\":\"\xC0\xAF\"}") << kParserReason;
        // A reader that recursed for each bracket without a limit could exhaust the stack here; an
        // ordinary refusal is expected instead. The brackets are not closed either, so the body is
        // no JSON at any depth.
        QTest::newRow("nested past any sensible depth") << QByteArray(100000, '[') << kParserReason;
        // A list is a valid document, so it passes the parser and is refused by the later check
        // for an object, whose fixed wording can be compared exactly.
        QTest::newRow("a list") << QByteArray("[1,2]") << QString("回复不是JSON对象");
        // Qt's reader refuses a lone value of another kind itself.
        QTest::newRow("a string") << QByteArray("\"甲\"") << kParserReason;
        QTest::newRow("a number") << QByteArray("3") << kParserReason;
        QTest::newRow("null") << QByteArray("null") << kParserReason;
    }
    void read_object_takes_one_object_only() {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        QJsonObject object;
        // The result is assigned inside the lambda, so it stays empty when the reader throws. The
        // std::string carries its length along, so the body is not cut at a NUL.
        QString actual = refusal([&] { object = remote::read_object(body.toStdString()); });
        if (reason.isNull()) {
            QCOMPARE(actual, QString());
            // The expected object is Qt's own parse of the same body, which covers nested members
            // without spelling them out in the table.
            QCOMPARE(object, QJsonDocument::fromJson(body).object());
        } else {
            compare_refusal(actual, reason);
        }
    }

    void read_catalogue_needs_a_url_text_for_every_mod_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("reason");  // null: read
        QTest::newRow("empty") << QByteArray("{}") << QStringList() << QString();
        QTest::newRow("two mods") << QByteArray("{\"乙\":\"http://h/2\",\"甲\":\"http://h/1\"}")
                                  << QStringList{"乙", "甲"} << QString();
        // The rule is on the type of the value, not its content: an empty string passes, a null
        // does not.
        QTest::newRow("an empty url is still a text")
            << QByteArray("{\"甲\":\"\"}") << QStringList{"甲"} << QString();
        // One bad member refuses the whole catalogue, even though the other mod is good, and the
        // reason names the mod at fault.
        QTest::newRow("a number") << QByteArray("{\"甲\":\"http://h/1\",\"丙\":3}") << QStringList()
                                  << QString("mod \"丙\" 的地址不是字符串");
        QTest::newRow("null") << QByteArray("{\"丙\":null}") << QStringList()
                              << QString("mod \"丙\" 的地址不是字符串");
        QTest::newRow("an object") << QByteArray("{\"丙\":{\"url\":\"http://h/3\"}}") << QStringList()
                                   << QString("mod \"丙\" 的地址不是字符串");
        QTest::newRow("not an object") << QByteArray("[1,2]") << QStringList() << QString("回复不是JSON对象");
        QTest::newRow("not json") << QByteArray("{") << QStringList() << kParserReason;
    }
    void read_catalogue_needs_a_url_text_for_every_mod() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        QFETCH(QString, reason);
        QJsonObject catalogue;
        QString actual = refusal([&] { catalogue = remote::read_catalogue(body.toStdString()); });
        if (reason.isNull()) {
            QCOMPARE(actual, QString());
            QCOMPARE(catalogue, QJsonDocument::fromJson(body).object());
            // QJsonObject::keys() returns the keys sorted, so the expected names are sorted as
            // well and a row may list them in any order.
            names.sort();
            QCOMPARE(catalogue.keys(), names);
        } else {
            compare_refusal(actual, reason);
        }
    }

    void read_version_file_takes_the_version_text_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("reason");  // null: read
        QTest::newRow("plain") << QByteArray("{\"version\":\"1.0.3\"}") << "1.0.3" << QString();
        // The text is handed on as it stands. Whether it is a number at all is judged later, by
        // version_number.
        QTest::newRow("other members ignored")
            << QByteArray("{\"notes\":[1],\"version\":\"版本二\"}") << "版本二" << QString();
        QTest::newRow("empty text") << QByteArray("{\"version\":\"\"}") << "" << QString();
        // A missing member and one of the wrong type have different reasons; a null value, two
        // rows below, counts as present but of the wrong type.
        QTest::newRow("missing") << QByteArray("{\"ver\":\"1.0.4\"}") << QString() << "缺少\"version\"";
        QTest::newRow("a number") << QByteArray("{\"version\":104}") << QString() << "\"version\"不是字符串";
        QTest::newRow("null") << QByteArray("{\"version\":null}") << QString() << "\"version\"不是字符串";
        QTest::newRow("a list") << QByteArray("[\"1.0.4\"]") << QString() << "回复不是JSON对象";
        QTest::newRow("not json") << QByteArray("version=1.0.4") << QString() << kParserReason;
    }
    void read_version_file_takes_the_version_text() {
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        QFETCH(QString, reason);
        QString read;
        QString actual = refusal([&] { read = remote::read_version_file(body.toStdString()); });
        if (reason.isNull()) {
            QCOMPARE(actual, QString());
            QCOMPARE(read, version);
        } else {
            compare_refusal(actual, reason);
        }
    }

    void read_update_log_takes_valid_utf8_whole_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("Chinese, line ends kept") << QByteArray("新日志\r\n<b>粗</b>\n") << true;
        // The length is given because a plain literal would end at the NUL: three bytes, the NUL
        // and three more make 7.
        QTest::newRow("a NUL inside") << QByteArray("前\0后", 7) << true;
        // Together with the row past U+10FFFF this fixes the upper limit from both sides.
        QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // A valid beginning does not help: the log is refused as a whole, not cut at the bad
        // bytes.
        QTest::newRow("overlong") << QByteArray("ok \xC0\xAF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        // The last two bytes begin a three-byte character whose third byte is absent.
        QTest::newRow("cut short at the end") << QByteArray("日志\xE4\xB8") << false;
        QTest::newRow("lone continuation byte") << QByteArray("\x80 日志") << false;
        QTest::newRow("Latin-1") << QByteArray("caf\xE9") << false;
    }
    void read_update_log_takes_valid_utf8_whole() {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QString log;
        QString actual = refusal([&] { log = remote::read_update_log(body.toStdString()); });
        if (valid) {
            QCOMPARE(actual, QString());
            // Encoding the log again must give the very bytes received, which would expose a
            // replaced character, a dropped NUL or a changed line end.
            QCOMPARE(log.toUtf8(), body);
        } else {
            QCOMPARE(actual, QString("更新日志不是有效的UTF-8文本"));
        }
    }

    void version_number_reads_the_digits_without_dots_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<QString>("digits");
        QTest::newRow("ours") << "1.0.3" << true << false << "103";
        QTest::newRow("blanks and plus") << " \t+1.0.4\n" << true << false << "104";
        QTest::newRow("minus") << "-1.0.4" << true << true << "104";
        QTest::newRow("dots anywhere") << ".1..0." << true << false << "10";
        // Without its dots this is 000102. Dropping the zeros gives each number one spelling, so
        // that the count of digits tells its size.
        QTest::newRow("leading zeros") << "0001.0.2" << true << false << "102";
        QTest::newRow("zero") << "0.0" << true << false << "0";
        // The sign is dropped for zero, so that 0 and -0 do not come out as two different numbers.
        QTest::newRow("minus zero is zero") << "-0.00" << true << false << "0";
        // This is past the range of a 64-bit integer, which is why the digits are kept as text.
        QTest::newRow("30 digits") << "123456789012345678901234567890" << true << false
                                   << "123456789012345678901234567890";
        QTest::newRow("empty") << "" << false << false << "";
        QTest::newRow("only dots") << "..." << false << false << "";
        QTest::newRow("only a sign") << "+" << false << false << "";
        QTest::newRow("two signs") << "+-1" << false << false << "";
        // Blanks are skipped at the two ends only; one between sign and digits or between digits
        // makes the text no number.
        QTest::newRow("sign after a blank inside") << "- 1" << false << false << "";
        QTest::newRow("blank inside") << "1 .0.4" << false << false << "";
        QTest::newRow("suffix") << "1.0.4b" << false << false << "";
        // QChar::isDigit would accept these and the Arabic-Indic ones below; the rule takes just 0
        // to 9.
        QTest::newRow("full-width digits") << "１.０.４" << false << false << "";
        QTest::newRow("Arabic-Indic digits") << "١٠٤" << false << false << "";
    }
    void version_number_reads_the_digits_without_dots() {
        QFETCH(QString, version);
        QFETCH(bool, number);
        QFETCH(bool, negative);
        QFETCH(QString, digits);
        std::optional<remote::WholeNumber> read = remote::version_number(version);
        QCOMPARE(read.has_value(), number);
        // For a text that is no number the last two columns are mere fillers and are not compared.
        if (read) {
            QCOMPARE(read->negative, negative);
            QCOMPARE(read->digits, digits);
        }
    }

    void is_newer_version_compares_whole_numbers_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("own");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "1.0.3"
                              << "1.0.3" << false;
        QTest::newRow("next patch") << "1.0.4"
                                    << "1.0.3" << true;
        QTest::newRow("older") << "1.0.2"
                               << "1.0.3" << false;
        QTest::newRow("two-digit patch") << "1.0.10"
                                         << "1.0.3" << true;  // 1010 > 103
        QTest::newRow("1.1") << "1.1"
                             << "1.0.3" << false;  // 11 < 103
        // The parts are not compared one by one: 2.0 reads as 20, which is below 103. A version
        // with fewer digits therefore ranks lower, even when its first part is greater.
        QTest::newRow("2.0") << "2.0"
                             << "1.0.3" << false;
        // A latest version that is no number does not count as newer, so a malformed answer
        // announces no update.
        QTest::newRow("suffix") << "1.0.4b"
                                << "1.0.3" << false;
        QTest::newRow("blanks and sign") << " +1.0.4 "
                                         << "1.0.3" << true;
        QTest::newRow("negative") << "-1.0.4"
                                  << "1.0.3" << false;
        QTest::newRow("leading zeros") << "0001.0.2"
                                       << "1.0.3" << false;  // 102, though longer than 103
        QTest::newRow("only dots") << "..."
                                   << "1.0.3" << false;
        QTest::newRow("empty") << ""
                               << "1.0.3" << false;
        QTest::newRow("30 digits") << "123456789012345678901234567890"
                                   << "1.0.3" << true;
        QTest::newRow("blank inside") << "1 .0.4"
                                      << "1.0.3" << false;
        // The digit counts are equal and only the last digit differs, a difference that conversion
        // to double would lose.
        QTest::newRow("30 digits, one more") << "123456789012345678901234567891"
                                             << "123456789012345678901234567890" << true;
        // The digit count must decide before the digits do: compared as plain text, 9 would rank
        // above 1 and give the wrong answer.
        QTest::newRow("30 digits against 31") << "999999999999999999999999999999"
                                              << "1000000000000000000000000000000" << false;
        // Between two negative numbers the order of the digits turns round: 3 is below 5, but -3
        // is above -5.
        QTest::newRow("both negative, nearer zero") << "-3"
                                                    << "-5" << true;
        QTest::newRow("both negative, further") << "-5"
                                                << "-3" << false;
        QTest::newRow("positive over negative") << "1"
                                                << "-1" << true;
        QTest::newRow("zero over minus zero") << "0"
                                              << "-0" << false;
        // An own version that is no number gives false as well, although 104 would be a plain
        // number to compare with.
        QTest::newRow("own not a number") << "1.0.4"
                                          << "1.0.3-beta" << false;
    }
    void is_newer_version_compares_whole_numbers() {
        QFETCH(QString, latest);
        QFETCH(QString, own);
        QFETCH(bool, newer);
        QCOMPARE(remote::is_newer_version(latest, own), newer);
    }

    void source_link_takes_the_last_source_of_the_name_data() {
        QTest::addColumn<QByteArray>("sources");  // JSON text; empty: no value at all
        // False stands for a list that cannot be read, where no value is returned. A readable list
        // without the name gives an empty link instead, and the caller can tell the two apart.
        QTest::addColumn<bool>("walkable");
        QTest::addColumn<QString>("link");
        const QByteArray first = "{\"name\":\"主站\",\"link\":\"http://h/first.7z\"}";
        QTest::newRow("last of two of that name")
            << "[" + first +
                   ",{\"name\":\"主站\",\"link\":\"http://h/mod.7z\"},{\"name\":\"备用\",\"link\":\"o\"}]"
            << true << "http://h/mod.7z";
        // Only the link of the last match has to be a string, so the 5 in the earlier one does no
        // harm.
        QTest::newRow("a later good link mends an earlier bad one")
            << QByteArray("[{\"name\":\"主站\",\"link\":5},{\"name\":\"主站\",\"link\":\"l2\"}]") << true
            << "l2";
        QTest::newRow("other sources' links are not looked at")
            << QByteArray(
                   "[{\"name\":\"备用\",\"link\":5},{\"name\":\"主站\",\"link\":\"l\"},{\"name\":\"备用\"}]")
            << true << "l";
        QTest::newRow("no source of that name")
            << QByteArray("[{\"name\":\"备用\",\"link\":\"l\"}]") << true << "";
        QTest::newRow("names compared exactly")
            << QByteArray("[{\"name\":\"主站 \",\"link\":\"l\"},{\"name\":\"ZHU\",\"link\":\"l\"}]") << true
            << "";
        QTest::newRow("no sources") << QByteArray("[]") << true << "";
        QTest::newRow("empty link") << QByteArray("[{\"name\":\"主站\",\"link\":\"\"}]") << true << "";
        QTest::newRow("no value") << QByteArray() << false << QString();
        QTest::newRow("not a list") << QByteArray("\"主站\"") << false << QString();
        QTest::newRow("one source, not in a list") << first << false << QString();
        // The match comes first, yet the list is refused: finding the name does not end the check
        // of the remaining entries.
        QTest::newRow("a source not an object, after the match") << "[" + first + ",3]" << false << QString();
        QTest::newRow("a source not an object, before the match")
            << "[3," + first + "]" << false << QString();
        QTest::newRow("link missing") << QByteArray("[{\"name\":\"主站\"}]") << false << QString();
        QTest::newRow("link not a string")
            << QByteArray("[{\"name\":\"主站\",\"link\":5}]") << false << QString();
        // There is no falling back to the earlier good link once a later source of the same name
        // lacks one.
        QTest::newRow("last match without link")
            << "[" + first + ",{\"name\":\"主站\"}]" << false << QString();
        // Unlike the link, the name is required of other sources too, since without it they cannot
        // be told from the wanted one.
        QTest::newRow("a name missing") << "[" + first + ",{\"link\":\"l\"}]" << false << QString();
        QTest::newRow("a name not a string")
            << "[" + first + ",{\"name\":1,\"link\":\"l\"}]" << false << QString();
    }
    void source_link_takes_the_last_source_of_the_name() {
        QFETCH(QByteArray, sources);
        QFETCH(bool, walkable);
        QFETCH(QString, link);
        QJsonValue value = sources.isEmpty() ? QJsonValue() : value_of(sources);
        // Guards the table itself: a mistyped row would give an undefined value, which could pass
        // for an expected refusal and hide the mistake.
        QVERIFY(sources.isEmpty() || !value.isUndefined());
        std::optional<QString> chosen = remote::source_link(value, "主站");
        QCOMPARE(chosen.has_value(), walkable);
        if (chosen) {
            QCOMPARE(*chosen, link);
        }
    }
};

// Runs the tests without creating an application object, as none of them needs an event loop. The
// moc output is included below because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_APPLESS_MAIN(TestRemoteData)
#include "test_remote_data.moc"
