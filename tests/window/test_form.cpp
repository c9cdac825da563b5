// The main window form: every object, where it sits, what is set on it and every text, walked on a plain
// QMainWindow so that nothing of the application's own window takes part.

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTranslator>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "main.h"
#include "ui_MainWindow.h"

// The texts below are compared byte for byte; they must reach the program as UTF-8.
static_assert(sizeof("本") == 4, "the execution character set must be UTF-8");

namespace {

// The form on a bare window, as the application's window uses it.
struct FormWindow : QMainWindow, Ui_MainWindow {
    // The name has to be set before setupUi runs, because the form gives the window its own name
    // only when it has none. The windowName test depends on this order.
    explicit FormWindow(const QString& presetName = {}) {
        if (!presetName.isEmpty())
            setObjectName(presetName);
        setupUi(this);
    }
};

// The class recorded here comes from the type of the pointer in Ui_MainWindow, not from the
// object, so that a member declared as a base class of what it points to can be noticed.
struct Member {
    QObject* object;
    const char* declaredClass;
};

// Every widget and layout member by its name. Naming each member here makes a missing one a compile error.
QHash<QString, Member> objectMembers(const Ui_MainWindow& ui) {
// One token gives the key, the pointer and the class, so they cannot drift apart.
// MEMBER(label_name) becomes the key "label_name" with ui.label_name and "QLabel".
#define MEMBER(m)                                                                     \
    {                                                                                 \
        QStringLiteral(#m), Member {                                                  \
            ui.m, std::remove_pointer_t<decltype(ui.m)>::staticMetaObject.className() \
        }                                                                             \
    }
    // There are 66 entries here; with the three spacers they make the 69 rows of objectRows. The
    // names are the form's own, letter for letter, since each is also compared with the object
    // name.
    return {
        MEMBER(centralwidget),
        MEMBER(verticalLayout),
        MEMBER(tabWidget_Main),
        MEMBER(tab_local),
        MEMBER(horizontalLayout),
        MEMBER(verticalLayout_3),
        MEMBER(label_local),
        MEMBER(listView_loacl),
        MEMBER(verticalLayout_2),
        MEMBER(pushButton_R),
        MEMBER(verticalLayout_11),
        MEMBER(label_loaded),
        MEMBER(listView_loaded),
        MEMBER(verticalLayout_12),
        MEMBER(pushButton_up),
        MEMBER(pushButton_down),
        MEMBER(pushButton_add),
        MEMBER(pushButton_L),
        MEMBER(verticalLayout_4),
        MEMBER(horizontalLayout_6),
        MEMBER(label_nowpath),
        MEMBER(lineEdit_nowpath),
        MEMBER(pushButton_nowpath),
        MEMBER(horizontalLayout_8),
        MEMBER(pushButton_changeDir_RA3),
        MEMBER(pushButton_changeDir_mod),
        MEMBER(comboBox_mods),
        MEMBER(label_nowdir),
        MEMBER(pushButton_localRefresh),
        MEMBER(pushButton_save),
        MEMBER(tab_Network),
        MEMBER(horizontalLayout_2),
        MEMBER(listView_Network),
        MEMBER(verticalLayout_7),
        MEMBER(pushButton_refresh),
        MEMBER(verticalLayout_6),
        MEMBER(label_name),
        MEMBER(label_author),
        MEMBER(label_version),
        MEMBER(horizontalLayout_3),
        MEMBER(label_introduce),
        MEMBER(plainTextEdit_introduce),
        MEMBER(line),
        MEMBER(verticalLayout_8),
        MEMBER(horizontalLayout_4),
        MEMBER(label_savedir),
        MEMBER(lineEdit_savedir),
        MEMBER(pushButton_savedir),
        MEMBER(horizontalLayout_7),
        MEMBER(label_source),
        MEMBER(comboBox_download),
        MEMBER(progressBar_Download),
        MEMBER(pushButton_Download),
        MEMBER(tab_about),
        MEMBER(horizontalLayout_5),
        MEMBER(verticalLayout_9),
        MEMBER(label_about_author),
        MEMBER(label_about_contact),
        MEMBER(line_2),
        MEMBER(verticalLayout_10),
        MEMBER(label_about_verison),
        MEMBER(label_about_newverison),
        MEMBER(label_updatelog),
        MEMBER(plainTextEdit_updatelog),
        MEMBER(pushButton_release),
        MEMBER(statusBar),
    };
#undef MEMBER
}

// Spacers are kept apart because a QSpacerItem is not a QObject: it has no object name, no class
// name at run time and no properties to read.
QHash<QString, QSpacerItem*> spacerMembers(const Ui_MainWindow& ui) {
    return {
        {QStringLiteral("verticalSpacer"), ui.verticalSpacer},
        {QStringLiteral("verticalSpacer_2"), ui.verticalSpacer_2},
        {QStringLiteral("verticalSpacer_3"), ui.verticalSpacer_3},
    };
}

// One object of the form. `parent` is the parent it is created with ("" for none: a page, which the tab
// widget adopts, or a nested layout or spacer, which its outer layout owns). `placedIn` is the layout (or,
// for a page, the tab widget) holding it at `index`; "" when it is installed on its parent or is one of the
// window's own parts.
struct ObjectRow {
    // The number appears in the test tag, next to the name, so that a failure points to its line
    // in the table.
    int row;
    const char* name;
    const char* className;
    const char* parent;
    const char* placedIn;
    // Position within placedIn, counted from 0 over widgets, nested layouts and spacers alike; -1
    // when nothing holds the object by position.
    int index;
    // The properties that the form sets beyond names and texts. objects() checks them, and
    // referenceObject sets the same ones on a fresh object before the defaults are compared.
    QVariantMap properties;
};

// The table is built on the first call and shared afterwards, so callers may keep the reference
// but cannot change the rows.
const QList<ObjectRow>& objectRows() {
    // Enum values are stored as int because objects() converts what it reads to the type given
    // here before comparing.
    const auto noEdit = QVariantMap{{"editTriggers", int(QAbstractItemView::NoEditTriggers)}};
    const auto noWrapReadOnly =
        QVariantMap{{"lineWrapMode", int(QPlainTextEdit::NoWrap)}, {"readOnly", true}};
    const auto vline = QVariantMap{{"frameShape", int(QFrame::VLine)}, {"frameShadow", int(QFrame::Sunken)}};
    // Items of one layout have to be numbered without gaps. verticalLayout_4, for example, holds
    // seven, at 0 to 6, with its spacer at 4; putting a widget in the middle means renumbering the
    // ones after it.
    static const QList<ObjectRow> rows = {
        {1, "centralwidget", "QWidget", "MainWindow", "", -1, {}},
        {2, "verticalLayout", "QVBoxLayout", "centralwidget", "", -1, {}},
        {3,
         "tabWidget_Main",
         "QTabWidget",
         "centralwidget",
         "verticalLayout",
         0,
         {{"currentIndex", 0}, {"count", 3}}},
        {4, "tab_local", "QWidget", "", "tabWidget_Main", 0, {}},
        {5, "horizontalLayout", "QHBoxLayout", "tab_local", "", -1, {}},
        {6, "verticalLayout_3", "QVBoxLayout", "", "horizontalLayout", 0, {}},
        {7, "label_local", "QLabel", "tab_local", "verticalLayout_3", 0, {}},
        {8, "listView_loacl", "QListView", "tab_local", "verticalLayout_3", 1, noEdit},
        {9, "verticalLayout_2", "QVBoxLayout", "", "horizontalLayout", 1, {}},
        {10, "pushButton_R", "QPushButton", "tab_local", "verticalLayout_2", 0, {}},
        {11, "verticalLayout_11", "QVBoxLayout", "", "horizontalLayout", 2, {}},
        {12, "label_loaded", "QLabel", "tab_local", "verticalLayout_11", 0, {}},
        {13, "listView_loaded", "QListView", "tab_local", "verticalLayout_11", 1, noEdit},
        {14, "verticalLayout_12", "QVBoxLayout", "", "horizontalLayout", 3, {}},
        {15, "pushButton_up", "QPushButton", "tab_local", "verticalLayout_12", 0, {}},
        {16, "pushButton_down", "QPushButton", "tab_local", "verticalLayout_12", 1, {}},
        {17, "pushButton_add", "QPushButton", "tab_local", "verticalLayout_12", 2, {}},
        {18, "pushButton_L", "QPushButton", "tab_local", "verticalLayout_12", 3, {}},
        {19, "verticalLayout_4", "QVBoxLayout", "", "horizontalLayout", 4, {}},
        {20, "horizontalLayout_6", "QHBoxLayout", "", "verticalLayout_4", 0, {}},
        {21, "label_nowpath", "QLabel", "tab_local", "horizontalLayout_6", 0, {}},
        {22, "lineEdit_nowpath", "QLineEdit", "tab_local", "horizontalLayout_6", 1, {{"readOnly", true}}},
        {23, "pushButton_nowpath", "QPushButton", "tab_local", "horizontalLayout_6", 2, {}},
        {24, "horizontalLayout_8", "QHBoxLayout", "", "verticalLayout_4", 1, {}},
        {25, "pushButton_changeDir_RA3", "QPushButton", "tab_local", "horizontalLayout_8", 0, {}},
        {26, "pushButton_changeDir_mod", "QPushButton", "tab_local", "horizontalLayout_8", 1, {}},
        {27, "comboBox_mods", "QComboBox", "tab_local", "verticalLayout_4", 2, {}},
        {28, "label_nowdir", "QLabel", "tab_local", "verticalLayout_4", 3, {}},
        {29, "verticalSpacer", "QSpacerItem", "", "verticalLayout_4", 4, {}},
        {30, "pushButton_localRefresh", "QPushButton", "tab_local", "verticalLayout_4", 5, {}},
        {31, "pushButton_save", "QPushButton", "tab_local", "verticalLayout_4", 6, {}},
        {32, "tab_Network", "QWidget", "", "tabWidget_Main", 1, {}},
        {33, "horizontalLayout_2", "QHBoxLayout", "tab_Network", "", -1, {}},
        {34, "listView_Network", "QListView", "tab_Network", "horizontalLayout_2", 0, noEdit},
        {35, "verticalLayout_7", "QVBoxLayout", "", "horizontalLayout_2", 1, {}},
        {36, "verticalSpacer_2", "QSpacerItem", "", "verticalLayout_7", 0, {}},
        {37, "pushButton_refresh", "QPushButton", "tab_Network", "verticalLayout_7", 1, {}},
        {38, "verticalLayout_6", "QVBoxLayout", "", "horizontalLayout_2", 2, {}},
        {39, "label_name", "QLabel", "tab_Network", "verticalLayout_6", 0, {}},
        {40, "label_author", "QLabel", "tab_Network", "verticalLayout_6", 1, {}},
        {41, "label_version", "QLabel", "tab_Network", "verticalLayout_6", 2, {}},
        {42, "horizontalLayout_3", "QHBoxLayout", "", "verticalLayout_6", 3, {}},
        {43, "label_introduce", "QLabel", "tab_Network", "horizontalLayout_3", 0, {}},
        {44, "plainTextEdit_introduce", "QPlainTextEdit", "tab_Network", "horizontalLayout_3", 1,
         noWrapReadOnly},
        {45, "line", "QFrame", "tab_Network", "horizontalLayout_2", 3, vline},
        {46, "verticalLayout_8", "QVBoxLayout", "", "horizontalLayout_2", 4, {}},
        {47, "horizontalLayout_4", "QHBoxLayout", "", "verticalLayout_8", 0, {}},
        {48, "label_savedir", "QLabel", "tab_Network", "horizontalLayout_4", 0, {}},
        {49, "lineEdit_savedir", "QLineEdit", "tab_Network", "horizontalLayout_4", 1, {{"readOnly", false}}},
        {50, "pushButton_savedir", "QPushButton", "tab_Network", "horizontalLayout_4", 2, {}},
        {51, "horizontalLayout_7", "QHBoxLayout", "", "verticalLayout_8", 1, {}},
        {52, "label_source", "QLabel", "tab_Network", "horizontalLayout_7", 0, {}},
        {53, "comboBox_download", "QComboBox", "tab_Network", "horizontalLayout_7", 1, {}},
        {54, "verticalSpacer_3", "QSpacerItem", "", "verticalLayout_8", 2, {}},
        {55,
         "progressBar_Download",
         "QProgressBar",
         "tab_Network",
         "verticalLayout_8",
         3,
         {{"value", 0}, {"minimum", 0}, {"maximum", 100}}},
        {56, "pushButton_Download", "QPushButton", "tab_Network", "verticalLayout_8", 4, {}},
        {57, "tab_about", "QWidget", "", "tabWidget_Main", 2, {}},
        {58, "horizontalLayout_5", "QHBoxLayout", "tab_about", "", -1, {}},
        {59, "verticalLayout_9", "QVBoxLayout", "", "horizontalLayout_5", 0, {}},
        {60, "label_about_author", "QLabel", "tab_about", "verticalLayout_9", 0, {}},
        {61, "label_about_contact", "QLabel", "tab_about", "verticalLayout_9", 1, {}},
        {62, "line_2", "QFrame", "tab_about", "horizontalLayout_5", 1, vline},
        {63, "verticalLayout_10", "QVBoxLayout", "", "horizontalLayout_5", 2, {}},
        {64, "label_about_verison", "QLabel", "tab_about", "verticalLayout_10", 0, {}},
        {65, "label_about_newverison", "QLabel", "tab_about", "verticalLayout_10", 1, {}},
        {66, "label_updatelog", "QLabel", "tab_about", "verticalLayout_10", 2, {}},
        {67, "plainTextEdit_updatelog", "QPlainTextEdit", "tab_about", "verticalLayout_10", 3,
         noWrapReadOnly},
        {68, "pushButton_release", "QPushButton", "tab_about", "verticalLayout_10", 4, {}},
        {69, "statusBar", "QStatusBar", "MainWindow", "", -1, {}},
    };
    return rows;
}

// The kind decides both where textOf reads a text and whether the translator is asked for it.
enum class TextKind { WindowTitle, StatusTip, Text, TabText, AccessibleName, AccessibleDescription };

struct TextRow {
    // The position in the table counted from 1. texts() finds its row again by subtracting one, so
    // the numbers must run without gaps and in table order.
    int row;
    const char* object;  // for a tab text, the page
    TextKind kind;
    const char* text;  // UTF-8
};

// The other kinds, the status tips and the accessible texts, are the empty ones. Of the 37 rows
// four are such, which leaves the 33 lookups that the translator test counts.
bool isTranslated(TextKind kind) {
    return kind == TextKind::WindowTitle || kind == TextKind::Text || kind == TextKind::TabText;
}

// In the order in which retranslateUi sets them.
const QList<TextRow>& textRows() {
    using enum TextKind;
    // The order is part of what is tested. A tab text comes after the texts of the page's
    // contents: 本地 is row 17, after the widgets of tab_local. The same source may appear twice, as
    // 刷新 does in rows 15 and 18.
    static const QList<TextRow> rows = {
        {1, "MainWindow", WindowTitle, "Sarnquill"},
        {2, "MainWindow", StatusTip, ""},
        {3, "label_local", Text, "当前文件夹下的big文件"},
        {4, "pushButton_R", Text, "→"},
        {5, "label_loaded", Text, "当前加载的文件"},
        {6, "pushButton_up", Text, "↑"},
        {7, "pushButton_down", Text, "↓"},
        {8, "pushButton_add", Text, "+"},
        {9, "pushButton_L", Text, "-"},
        {10, "label_nowpath", Text, "当前目录:"},
        {11, "pushButton_nowpath", Text, "..."},
        {12, "pushButton_changeDir_RA3", Text, "切换到RA3目录"},
        {13, "pushButton_changeDir_mod", Text, "切换到mod目录"},
        {14, "label_nowdir", Text, "当前文件夹:"},
        {15, "pushButton_localRefresh", Text, "刷新"},
        {16, "pushButton_save", Text, "保存"},
        {17, "tab_local", TabText, "本地"},
        {18, "pushButton_refresh", Text, "刷新"},
        {19, "label_name", Text, "名称:"},
        {20, "label_author", Text, "作者:"},
        {21, "label_version", Text, "版本:"},
        {22, "label_introduce", Text, "介绍:"},
        {23, "label_savedir", Text, "保存到:"},
        {24, "pushButton_savedir", Text, "..."},
        {25, "label_source", Text, "下载源:"},
        {26, "pushButton_Download", Text, "下载"},
        {27, "tab_Network", TabText, "网络"},
        {28, "label_about_author", Text, "作者:Vostrel-Brellowick"},
        {29, "label_about_contact", Text, "联系:brellowick@sarnquill.example"},
        {30, "label_about_verison", Text, "当前版本:"},
        {31, "label_about_newverison", Text, "最新版本:"},
        {32, "label_updatelog", Text, "更新日志:"},
        {33, "pushButton_release", Text, "发布页"},
        {34, "tab_about", TabText, "关于"},
        {35, "statusBar", StatusTip, ""},
        {36, "statusBar", AccessibleName, ""},
        {37, "statusBar", AccessibleDescription, ""},
    };
    return rows;
}

// Gives null for an unknown name, for an empty one and for a spacer. objects() counts on the null
// for an empty placedIn, so this must not become a failure.
QObject* objectByName(FormWindow& window, const QString& name) {
    if (name == QLatin1String("MainWindow"))
        return &window;
    // The window is not a member of the form class, hence the separate answer above. For
    // everything else the map is built anew from the pointers of the window passed in, so two
    // windows cannot be mixed up.
    const auto members = objectMembers(window);
    return members.contains(name) ? members.value(name).object : nullptr;
}

// The row has to name an existing object, and for every kind but Text a widget, since the result
// of the lookup is used without a check.
QString textOf(FormWindow& window, const TextRow& row) {
    QObject* object = objectByName(window, QString::fromUtf8(row.object));
    auto* widget = qobject_cast<QWidget*>(object);
    switch (row.kind) {
        case TextKind::WindowTitle:
            return widget->windowTitle();
        case TextKind::StatusTip:
            return widget->statusTip();
        case TextKind::Text:
            // Labels and buttons share no base class with a text() function, but both have a text
            // property, so reading that serves for either.
            return object->property("text").toString();
        case TextKind::TabText:
            // A tab's text belongs to the tab widget and not to the page, so the page is first
            // turned into its index.
            return window.tabWidget_Main->tabText(window.tabWidget_Main->indexOf(widget));
        case TextKind::AccessibleName:
            return widget->accessibleName();
        case TextKind::AccessibleDescription:
            return widget->accessibleDescription();
    }
    return {};
}

// Answers every lookup with a marked text and records what was asked, in order.
class RecordingTranslator : public QTranslator {
public:
    struct Call {
        // Copied from the caller's pointer, so the record stays valid after the lookup has
        // returned.
        QByteArray source;
        // Tells a missing disambiguation from an empty one, because only the pointer is tested.
        bool hasDisambiguation;
    };
    // Mutable because translate is const in QTranslator, yet has to add to the record.
    mutable QList<Call> calls;

    // A QTranslator that has loaded no file reports itself as empty, and installTranslator does
    // not accept an empty one as a success. This one has no file but does have answers.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int) const override {
        // Qt asks for its own texts too (the layout direction); only the form's context is ours.
        if (qstrcmp(context, "MainWindow") != 0)
            return {};
        // For 刷新 this records the source and answers T:刷新. The mark shows that a text on the
        // window came through the translator and was not simply the source text.
        calls.append({sourceText, disambiguation != nullptr});
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
};

// A fresh object of a form class, given only the properties the form names, to learn Qt's defaults from
// (some named properties move others: a read-only line edit changes its cursor, a vertical line its size
// policy). The status bar is installed on a window, as the form's is; a layout sits on a child widget, or
// inside another layout there when `nested`, since both change the margins and spacing it reports.
struct Reference {
    // Owns the whole tree, so the object below stays valid as long as the reference does. For a
    // plain widget both are the same; a status bar or a layout is a descendant of the owner.
    std::unique_ptr<QWidget> owner;
    // Stays null when the class is in neither table of referenceObject; the caller has to check
    // for that.
    QObject* object = nullptr;
};

// Picks a factory by class name, puts the new object where the form would have it, then sets the
// named properties. A class new to the form needs an entry in one of the two tables.
Reference referenceObject(const QByteArray& className, bool nested, const QVariantMap& properties) {
    // Functions and not ready objects, because each comparison needs an object that no earlier one
    // has touched.
    static const QHash<QByteArray, std::function<QWidget*()>> widgets = {
        {"QMainWindow", [] { return new QMainWindow; }},
        {"QWidget", [] { return new QWidget; }},
        {"QTabWidget", [] { return new QTabWidget; }},
        {"QLabel", [] { return new QLabel; }},
        {"QListView", [] { return new QListView; }},
        {"QPushButton", [] { return new QPushButton; }},
        {"QLineEdit", [] { return new QLineEdit; }},
        {"QComboBox", [] { return new QComboBox; }},
        {"QPlainTextEdit", [] { return new QPlainTextEdit; }},
        {"QFrame", [] { return new QFrame; }},
        {"QProgressBar", [] { return new QProgressBar; }},
    };
    // Kept apart from the widgets because a layout cannot be the owner: it has to be attached to a
    // host widget first.
    static const QHash<QByteArray, std::function<QBoxLayout*()>> layouts = {
        {"QVBoxLayout", [] { return new QVBoxLayout; }},
        {"QHBoxLayout", [] { return new QHBoxLayout; }},
    };
    Reference reference;
    if (className == "QStatusBar") {
        // The owner takes the window on the next line, and the window in turn owns the bar, so
        // nothing here needs deleting by hand.
        auto* window = new QMainWindow;
        reference.owner.reset(window);
        auto* bar = new QStatusBar(window);
        window->setStatusBar(bar);
        reference.object = bar;
    } else if (const auto widget = widgets.value(className)) {
        // For an unknown class the lookup gives an empty function, which tests as false; that is
        // how a class falls through to the layouts and finally to a null object.
        reference.owner.reset(widget());
        reference.object = reference.owner.get();
    } else if (const auto layout = layouts.value(className)) {
        reference.owner = std::make_unique<QWidget>();
        // The host is a child of the owner and not a window itself, as the pages and the central
        // widget are in the form.
        auto* host = new QWidget(reference.owner.get());
        // Created without a parent. Either addLayout or setLayout below hands it over, and from
        // then on it is destroyed with the host.
        QBoxLayout* made = layout();
        if (nested)
            (new QVBoxLayout(host))->addLayout(made);
        else
            host->setLayout(made);
        reference.object = made;
    }
    if (reference.object) {
        // A property that cannot be written is simply not set: the tab widget's count of 3 has no
        // effect on the page-less reference. This does no harm, because the caller leaves named
        // properties out of the comparison.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            reference.object->setProperty(it.key().toLatin1(), it.value());
    }
    return reference;
}

// Pixmaps, icons and cursors have no equality of their own.
bool sameValue(const QVariant& actual, const QVariant& expected) {
    // For icons and pixmaps only being set or not is compared, so an icon where Qt has none shows
    // up, but two different icons count as equal.
    if (actual.metaType() == QMetaType::fromType<QIcon>())
        return actual.value<QIcon>().isNull() == expected.value<QIcon>().isNull();
    if (actual.metaType() == QMetaType::fromType<QPixmap>())
        return actual.value<QPixmap>().isNull() == expected.value<QPixmap>().isNull();
    // Only the shape is compared. This is enough to tell the arrow of a plain widget from the text
    // cursor of an editor.
    if (actual.metaType() == QMetaType::fromType<QCursor>())
        return actual.value<QCursor>().shape() == expected.value<QCursor>().shape();
    return actual == expected;
}

}  // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row as well as every plain test, so a test may change its window
    // freely. The window is built with no preset name, so setupUi names it.
    void init() { window = std::make_unique<FormWindow>(); }
    void cleanup() { window.reset(); }

    void everyMemberIsSetAndNamedAfterItsObject();
    void objects_data();
    void objects();
    void layoutsHoldExactlyTheirRows();
    void noOtherNamedObjects();
    void windowLevel();
    void windowName_data();
    void windowName();
    void texts_data();
    void texts();
    void retranslateUiSetsEveryTextInOrder();
    void unnamedPropertiesKeepQtDefaults_data();
    void unnamedPropertiesKeepQtDefaults();
    void connectSlotsByNameRunsOnce();
    void windowClassHasNoAutoConnectedSlots();
    void windowIcon();

private:
    std::unique_ptr<FormWindow> window;
};

void TestForm::everyMemberIsSetAndNamedAfterItsObject() {
    const auto members = objectMembers(*window);
    const auto spacers = spacerMembers(*window);
    // 66 members and three spacers. The number must agree with the last row of objectRows, so an
    // object added to one table and forgotten in the other is noticed.
    QCOMPARE(members.size() + spacers.size(), 69);
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        QVERIFY2(it->object, qPrintable(it.key()));
        // The map key is the member's name, so this ties the name of the variable to the name that
        // the object carries at run time.
        QCOMPARE(it->object->objectName(), it.key());
        // Compares the object's real class with the one declared for its pointer; a subclass
        // behind a base pointer would fail.
        QCOMPARE(it->object->metaObject()->className(), it->declaredClass);
    }
    // Without a name or a class to read, a spacer can only be checked here for being there; its
    // place and size are checked in objects().
    for (auto* spacer : spacers)
        QVERIFY(spacer);
}

void TestForm::objects_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("placedIn");
    QTest::addColumn<int>("index");
    QTest::addColumn<QVariantMap>("properties");
    // The fields go in as separate columns of plain Qt types, so ObjectRow itself need not be
    // known to the meta-type system. The tag for row 7 reads "7 label_local".
    for (const auto& r : objectRows()) {
        QTest::addRow("%d %s", r.row, r.name)
            << QString::fromUtf8(r.name) << QByteArray(r.className) << QString::fromUtf8(r.parent)
            << QString::fromUtf8(r.placedIn) << r.index << r.properties;
    }
}

void TestForm::objects() {
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QString, parent);
    QFETCH(QString, placedIn);
    QFETCH(int, index);
    QFETCH(QVariantMap, properties);

    // Null when placedIn is empty, which sends the row past the container branches to the cases
    // without one.
    QObject* container = objectByName(*window, placedIn);
    // Spacers have to be handled first: objectByName does not know them, so the general path below
    // would stop at the null object.
    if (className == "QSpacerItem") {
        QSpacerItem* spacer = spacerMembers(*window).value(name);
        auto* layout = qobject_cast<QLayout*>(container);
        QVERIFY(layout);
        // itemAt gives null for an index past the end, so this check has to come before the item
        // is used.
        QVERIFY(layout->itemAt(index));
        QCOMPARE(layout->itemAt(index)->spacerItem(), spacer);
        // The pair of policies lets the spacer take up the free height, which pushes the items
        // after it to the bottom of their column, while it claims only the minimum width.
        QCOMPARE(spacer->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        return;
    }

    QObject* object = objectByName(*window, name);
    QVERIFY(object);
    QCOMPARE(object->objectName(), name);
    QCOMPARE(object->metaObject()->className(), className.constData());

    // One of the two is null: an object of the form is either a layout or a widget, and the
    // branches below use this to choose what to check.
    auto* layout = qobject_cast<QLayout*>(object);
    auto* widget = qobject_cast<QWidget*>(object);
    if (placedIn.isEmpty() && layout) {
        // Installed on its parent widget.
        auto* owner = qobject_cast<QWidget*>(objectByName(*window, parent));
        QVERIFY(owner);
        QCOMPARE(owner->layout(), layout);
        QCOMPARE(layout->parent(), owner);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(container)) {
        // The table gives no parent for a page because its real one is the tab widget's inner page
        // stack, which the form does not name.
        QVERIFY(parent.isEmpty());
        // Checked in both directions: the page reports this index, and the index leads back to the
        // page.
        QCOMPARE(tabs->indexOf(widget), index);
        QCOMPARE(tabs->widget(index), widget);
    } else if (auto* outer = qobject_cast<QLayout*>(container)) {
        QVERIFY(outer->itemAt(index));
        if (layout) {
            QCOMPARE(outer->itemAt(index)->layout(), layout);
            QVERIFY(parent.isEmpty());
            // A nested layout's parent is the outer layout itself, unlike a widget's, which is the
            // widget that the outermost layout is installed on.
            QCOMPARE(layout->parent(), outer);
        } else {
            QCOMPARE(outer->indexOf(widget), index);
            QCOMPARE(outer->itemAt(index)->widget(), widget);
        }
    } else {
        // Reached by the central widget and the status bar, whose placedIn is empty. A misspelled
        // container also gives null and ends here, where it fails with this message.
        QVERIFY2(placedIn.isEmpty(), "the table names an unknown container");
    }
    // Checked for widgets at any depth of layouts: label_nowpath sits in horizontalLayout_6,
    // inside verticalLayout_4, inside horizontalLayout, and its parent is still tab_local.
    if (!parent.isEmpty())
        QCOMPARE(object->parent(), objectByName(*window, parent));

    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        QVariant actual = object->property(it.key().toLatin1());
        // An invalid value means that the class has no such property, so a misspelled key in the
        // table fails instead of being compared.
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        // Brings an enum or flags value to the int used in the table. Without this the two
        // variants would differ in type although their values agree.
        QVERIFY(actual.convert(it.value().metaType()));
        QCOMPARE(actual, it.value());
    }
}

// Catches an item that is in a layout without being in the table, and a stretch set where none belongs.
void TestForm::layoutsHoldExactlyTheirRows() {
    // How many rows name each container. objects() shows that every row is at its index; with
    // equal counts on top of that, no item can be left over.
    QHash<QString, int> expected;
    for (const auto& r : objectRows()) {
        // The first character is the terminator when the string is empty, so rows without a
        // container are not counted.
        if (*r.placedIn)
            ++expected[QString::fromUtf8(r.placedIn)];
    }
    // The tab widget is no layout and would be skipped by the loop below, so its three pages are
    // counted here.
    QCOMPARE(window->tabWidget_Main->count(), expected.take("tabWidget_Main"));
    const auto members = objectMembers(*window);
    for (const auto& [name, member] : members.asKeyValueRange()) {
        auto* layout = qobject_cast<QBoxLayout*>(member.object);
        if (!layout)
            continue;
        // A layout that no row names gives 0 here, so it has to be empty.
        QCOMPARE(layout->count(), expected.value(name));
        for (int i = 0; i < layout->count(); ++i) {
            // Item 1 of horizontalLayout_7 is comboBox_download. With a stretch of 10 against 0
            // for its label, the box gets the spare width of the line.
            const int stretch = (name == QLatin1String("horizontalLayout_7") && i == 1) ? 10 : 0;
            QVERIFY2(layout->stretch(i) == stretch,
                     qPrintable(QStringLiteral("%1 item %2").arg(name).arg(i)));
        }
    }
}

// A named widget or layout beyond the table (a menu bar, a tool bar, a stray frame) fails here; Qt's own
// inner widgets carry no name or a "qt_" one.
void TestForm::noOtherNamedObjects() {
    // A std::set, because set_difference needs both ranges sorted, and sorted in the same way.
    std::set<QString> expected;
    for (const auto& r : objectRows()) {
        // Spacers are not among the window's children, so leaving them in would make them count as
        // missing.
        if (QByteArray(r.className) != "QSpacerItem")
            expected.insert(QString::fromUtf8(r.name));
    }
    // Only what hangs directly on the window, on a form object or on the tab widget's page stack: the inner
    // widgets of Qt's own composites (the tab bar's scroll buttons, for one) are not the form's.
    const QObject* pageStack = window->tab_local->parent();
    std::set<QString> found;
    // The search goes through all levels, so objects deep inside Qt's own widgets turn up too and
    // are sorted out by their parent.
    for (QObject* child : window->findChildren<QObject*>()) {
        const QObject* parent = child->parent();
        const bool formLevel =
            parent == window.get() || parent == pageStack || expected.count(parent->objectName()) > 0;
        const QString name = child->objectName();
        // Only widgets and layouts can be the form's here; other children, such as actions or
        // models, are passed over. Names that begin with an underscore are left out along with the
        // qt_ ones.
        if (formLevel && (child->isWidgetType() || qobject_cast<QLayout*>(child)) && !name.isEmpty() &&
            !name.startsWith(QLatin1String("qt_")) && !name.startsWith(QLatin1Char('_')))
            found.insert(name);
    }
    QStringList extra, missing;
    // Both directions are worked out before anything is checked, so a renamed object is reported
    // with its old and its new name in one message.
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    QVERIFY2(extra.isEmpty() && missing.isEmpty(),
             qPrintable(QStringLiteral("extra: %1; missing: %2").arg(extra.join(", "), missing.join(", "))));
    // Asks for menuWidget and not menuBar, because menuBar would create a menu bar where there is
    // none.
    QVERIFY(!window->menuWidget());
}

void TestForm::windowLevel() {
    QCOMPARE(window->size(), QSize(819, 576));
    QCOMPARE(window->centralWidget(), window->centralwidget);
    // Both base classes have a statusBar, one a function and one a member, so each has to be
    // qualified. QMainWindow's function creates a bar when none was set; comparing the pointers
    // proves that the form's own bar was installed.
    QCOMPARE(window->QMainWindow::statusBar(), window->Ui_MainWindow::statusBar);
    // The form must open on the local page, whatever page was in front when the form was last
    // edited.
    QCOMPARE(window->tabWidget_Main->currentIndex(), 0);
    QCOMPARE(window->tabWidget_Main->currentWidget(), window->tab_local);
}

void TestForm::windowName_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unnamed") << QString() << QStringLiteral("MainWindow");
    QTest::newRow("named") << QStringLiteral("sarnquillMain") << QStringLiteral("sarnquillMain");
}

void TestForm::windowName() {
    QFETCH(QString, preset);
    QFETCH(QString, expected);
    // Built here because the fixture's window has no preset name. The empty preset takes the path
    // on which setupUi supplies MainWindow; the other must survive setupUi unchanged.
    FormWindow named(preset);
    QCOMPARE(named.objectName(), expected);
}

void TestForm::texts_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("expected");
    for (const auto& r : textRows())
        QTest::addRow("%d %s", r.row, r.object) << r.row << QByteArray(r.text);
}

void TestForm::texts() {
    QFETCH(int, row);
    QFETCH(QByteArray, expected);
    // Row 1 is at position 0. The comparison is made on UTF-8 bytes, so characters that merely
    // look alike, such as a full-width and a plain colon, do not pass for each other.
    QCOMPARE(textOf(*window, textRows().at(row - 1)).toUtf8(), expected);
}

// With a translator installed, the window is built anew: setupUi must ask for each translated text once, in
// order, under the "MainWindow" context, and show what the translator gives; the empty texts bypass it.
void TestForm::retranslateUiSetsEveryTextInOrder() {
    // Declared before the window and the guard, so it is destroyed last and can still answer while
    // they are being taken down.
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // A failed check returns from the function at once. The guard still removes the translator
    // then, so that later tests do not see marked texts.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    // The fixture's window was built before the translator was installed and does not react to a
    // change of language, so every recorded call comes from this one.
    FormWindow translated;
    QList<QByteArray> expectedSources;
    for (const auto& r : textRows()) {
        if (isTranslated(r.kind))
            expectedSources.append(r.text);
    }
    QList<QByteArray> sources;
    for (const auto& call : translator.calls) {
        // The form gives no disambiguation. Adding one would change the key under which a
        // translation is found, even with the text unchanged.
        QVERIFY(!call.hasDisambiguation);
        sources.append(call.source);
    }
    // Lists are compared, not sets, so the order counts, and so does a text asked for twice, such
    // as the "..." of rows 11 and 24.
    QCOMPARE(sources, expectedSources);
    // The 37 rows less the four empty ones. Stated as a number so that a row lost from the table
    // cannot go unnoticed together with its text.
    QCOMPARE(sources.size(), 33);
    for (const auto& r : textRows()) {
        // A translated text has to carry the mark. The empty ones have to stay empty, which also
        // shows that they were not sent through the translator.
        const QByteArray shown = isTranslated(r.kind) ? "T:" + QByteArray(r.text) : QByteArray();
        QVERIFY2(textOf(translated, r).toUtf8() == shown, qPrintable(QString::number(r.row)));
    }

    // The empty texts belong to retranslateUi too: running it again clears what was set since.
    translated.setStatusTip(QStringLiteral("x"));
    translated.Ui_MainWindow::statusBar->setStatusTip(QStringLiteral("x"));
    translated.Ui_MainWindow::statusBar->setAccessibleName(QStringLiteral("x"));
    translated.Ui_MainWindow::statusBar->setAccessibleDescription(QStringLiteral("x"));
    // The constructor has already filled the record with its 33 calls; without the clearing the
    // count below would be 66.
    translator.calls.clear();
    translated.retranslateUi(&translated);
    QCOMPARE(translator.calls.size(), 33);
    // Only the empty texts are looked at again; that the others are set was shown above.
    for (const auto& r : textRows()) {
        if (!isTranslated(r.kind))
            QVERIFY2(textOf(translated, r).isEmpty(), qPrintable(QString::number(r.row)));
    }
}

void TestForm::unnamedPropertiesKeepQtDefaults_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("nested");
    // The window has no row in objectRows, so it is added by hand. It names no properties, and its
    // size and texts are on the exempt list.
    QTest::newRow("MainWindow") << QStringLiteral("MainWindow") << QByteArray("QMainWindow") << QVariantMap()
                                << false;
    for (const auto& r : objectRows()) {
        // Spacers have no meta-object and so no properties to compare.
        if (QByteArray(r.className) == "QSpacerItem")
            continue;
        // True for widgets placed in a layout as well, but referenceObject uses the flag only for
        // layouts.
        const bool nested = *r.placedIn != 0;
        QTest::addRow("%d %s", r.row, r.name)
            << QString::fromUtf8(r.name) << QByteArray(r.className) << r.properties << nested;
    }
}

// Designer is quick to write a size policy, a minimum size, a font or a layout spacing into a form; none
// belongs in this one.
void TestForm::unnamedPropertiesKeepQtDefaults() {
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QVariantMap, properties);
    QFETCH(bool, nested);
    // Set by the table or the text table, or moved by the window's own size and layouts.
    static const QSet<QByteArray> exempt = {
        "objectName", "geometry",       "windowTitle",          "statusTip",
        "text",       "accessibleName", "accessibleDescription"};
    // FormWindow declares no meta-object of its own, so the window reports the properties of
    // QMainWindow and can be compared with a plain one.
    QObject* object = objectByName(*window, name);
    const Reference reference = referenceObject(className, nested, properties);
    // Fails when a class has no factory in referenceObject, before the missing object is read.
    QVERIFY(reference.object);
    const QMetaObject* meta = object->metaObject();
    // Names are collected and reported together, so one run shows every property that strays and
    // not just the first.
    QByteArrayList differing;
    // Starts at 0 and so takes in inherited properties too, such as the font, the size policy and
    // the minimum size that come from QWidget.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Skips what a form could not have stored: properties that cannot be written, are hidden
        // from Designer or are derived from others. Those named in the table are checked in
        // objects().
        if (!property.isWritable() || !property.isDesignable() || !property.isStored() ||
            exempt.contains(property.name()) || properties.contains(QString::fromLatin1(property.name())))
            continue;
        if (!sameValue(property.read(object), property.read(reference.object)))
            differing.append(property.name());
    }
    QVERIFY2(differing.isEmpty(), differing.join(", ").constData());
}

namespace {

// A window with a slot in the pattern that connect-slots-by-name looks for.
class AutoConnectProbe : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    AutoConnectProbe() { setupUi(this); }
    int calls = 0;

public slots:
    // The name follows the pattern on, object name, signal name, so the pass finds pushButton_R
    // and its clicked signal. The slot has to be visible to the meta-object, hence Q_OBJECT in
    // this class.
    void on_pushButton_R_clicked() { ++calls; }
};

}  // namespace

// setupUi ends with one connect-slots-by-name pass: a slot in the pattern is connected once, not twice.
void TestForm::connectSlotsByNameRunsOnce() {
    AutoConnectProbe probe;
    // The spy shows that the click gave one signal. A count of two in the probe would then mean
    // two connections and not two clicks.
    QSignalSpy clicked(probe.pushButton_R, &QPushButton::clicked);
    probe.pushButton_R->click();
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(probe.calls, 1);
}

// The application's window connects its handlers itself; a slot in the pattern would be connected twice.
void TestForm::windowClassHasNoAutoConnectedSlots() {
    // The static meta-object is enough, so no application window is built and no start-up fetch is
    // sent.
    const QMetaObject& meta = MainWindow::staticMetaObject;
    // Starts at 0, so slots inherited from the base classes are looked at as well.
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QByteArray method = meta.method(i).name();
        QVERIFY2(!method.startsWith("on_"), method.constData());
    }
}

void TestForm::windowIcon() {
    // The path is relative to this source file and not to the working directory; the result is
    // empty when the icon is not found.
    const QString path = QFINDTESTDATA("../../ui/ra3.ico");
    QVERIFY(!path.isEmpty());
    // Loads the icon as a window would. This alone would not show a damaged size, so the reader
    // below goes through the images one by one.
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));

    // Each image: opaque red at the star's heart, transparent in the rounded-off corner.
    QImageReader reader(path);
    QList<QSize> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        // Converted so that every image has an alpha channel, whatever its depth in the file. A
        // failed read gives a null image, which stays null through the conversion and is caught on
        // the next line.
        QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        sizes.append(image.size());
        // The middle pixel: (8, 8) in the 16 px image and (128, 128) in the 256 px one.
        const QColor heart = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY2(heart.red() > 150 && heart.green() < 80 && heart.blue() < 80 && heart.alpha() == 255,
                 qPrintable(QStringLiteral("%1 px").arg(image.width())));
        // The corner need not be fully clear: any alpha below half passes, which leaves room for a
        // smoothed edge.
        QVERIFY(image.pixelColor(0, 0).alpha() < 128);
    }
    // Fixes the number of images, their sizes and their order, so an icon saved again with one
    // size less fails here.
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {256, 256}}));
}

// The test creates widgets, so the generated main has to set up an application with widget
// support. The moc file follows because classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(TestForm)
#include "test_form.moc"
