// Start-up and the main window's construction.
#include "main.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "AutoProcess.h"
#include "remote_data.h"

Endpoints Endpoints::builtin() {
    Endpoints endpoints;
    endpoints.git_host = SARNQUILL_GIT_HOST;
    endpoints.file_server = SARNQUILL_FILE_SERVER;
    return endpoints;
}

QString mod_entry_name(const std::string& skudef_path) {
    std::string_view name = platform::last_component_both_separators(skudef_path);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        name = name.substr(0, dot);
    }
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList mod_entry_names(const std::vector<std::string>& skudef_paths) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(skudef_paths.size()));
    for (const std::string& path : skudef_paths) {
        names.append(mod_entry_name(path));
    }
    return names;
}

std::string MainWindow::catalogue_url() const {
    return endpoints_.git_host + remote::kCataloguePath;
}

QFileDialog* MainWindow::file_dialog() {
    if (!fileDialog) {
        fileDialog = new QFileDialog(this);
    }
    return fileDialog;
}

void Process::set_comboBox(QComboBox* comboBox, const QStringList& texts) {
    comboBox->clear();
    comboBox->addItems(texts);
}

MainWindow::MainWindow(QWidget* parent, Endpoints endpoints)
    : QMainWindow(parent), endpoints_(std::move(endpoints)) {
    setupUi(this);

    QString icon_path = QDir::toNativeSeparators(QDir::currentPath() + "/ui/ra3.ico");
    if (QFileInfo::exists(icon_path)) {
        icon = QIcon(icon_path);
        setWindowIcon(icon);
    }

    version = "1.0.3";

    connect(comboBox_mods, &QComboBox::currentIndexChanged, this, &MainWindow::_comboBox_mods_changed);
    connect(pushButton_R, &QPushButton::clicked, this, &MainWindow::_on_pushButton_R_clicked);
    connect(pushButton_L, &QPushButton::clicked, this, &MainWindow::_on_pushButton_L_clicked);
    connect(pushButton_up, &QPushButton::clicked, this, &MainWindow::_on_pushButton_up_clicked);
    connect(pushButton_down, &QPushButton::clicked, this, &MainWindow::_on_pushButton_down_clicked);
    connect(pushButton_save, &QPushButton::clicked, this, &MainWindow::_on_pushButton_save_clicked);
    connect(pushButton_nowpath, &QPushButton::clicked, this, &MainWindow::_on_pushButton_nowpath_clicked);
    connect(pushButton_add, &QPushButton::clicked, this, &MainWindow::_on_pushButton_add_clicked);
    connect(pushButton_savedir, &QPushButton::clicked, this, &MainWindow::_on_pushButton_savedir_clicked);
    connect(listView_Network, &QListView::clicked, this, &MainWindow::_on_listView_Network_clicked);
    connect(pushButton_refresh, &QPushButton::clicked, this, &MainWindow::_on_pushButton_refresh_clicked);
    connect(pushButton_Download, &QPushButton::clicked, this, &MainWindow::_on_pushButton_Download_clicked);
    connect(pushButton_release, &QPushButton::clicked, this, &MainWindow::_on_pushButton_release_clicked);
    connect(pushButton_changeDir_RA3, &QPushButton::clicked, this,
            &MainWindow::_on_pushButton_changeDir_RA3_clicked);
    connect(pushButton_changeDir_mod, &QPushButton::clicked, this,
            &MainWindow::_on_pushButton_changeDir_mod_clicked);
    connect(pushButton_localRefresh, &QPushButton::clicked, this,
            &MainWindow::_on_pushButton_localRefresh_clicked);

    listView_loaded_qsl = new QStringListModel(this);
    listView_local_qsl = new QStringListModel(this);
    listView_Network_qsl = new QStringListModel(this);

    base_mod_path = QString::fromStdString(get_mod_path().second);

    cloud_mods = QJsonObject();
    cloud_mod_source = {std::nullopt, QJsonValue()};
    isdownloading = false;

    const platform::Registry& registry =
        endpoints_.registry ? *endpoints_.registry : platform::system_registry();
    Result<std::string> game = get_ra3_path(std::nullopt, registry);
    if (game.ok) {
        ra3_path = QString::fromStdString(game.value);
    } else {
        ra3_path = QString();
        pushButton_changeDir_RA3->setEnabled(false);
        QMessageBox::warning(this, "获取RA3目录失败",
                             "无法获取RA3目录,原因:" + QString::fromStdString(game.error), QMessageBox::Ok,
                             QMessageBox::Ok);
    }

    mods = get_mods(base_mod_path.toStdString());
    if (!mods.ok) {
        QMessageBox::warning(this, "获取mod列表失败", QString::fromStdString(mods.error), QMessageBox::Ok,
                             QMessageBox::Ok);
    } else {
        Process::set_comboBox(comboBox_mods, mod_entry_names(mods.value));
    }

    label_about_verison->setText("当前版本:" + version);

    listView_loacl->setModel(listView_local_qsl);
    listView_loaded->setModel(listView_loaded_qsl);
    listView_Network->setModel(listView_Network_qsl);

    lineEdit_nowpath->setText(base_mod_path);

    start_fetch(catalogue_url(), INIT, GETMODS);
    start_fetch(endpoints_.file_server + remote::kVersionFilePath, INIT, GETNEWVERSION);
    start_fetch(endpoints_.file_server + remote::kUpdateLogPath, INIT, GETUPDATELOG);
}

void prepare_application() {
#ifndef _WIN32
    // A download posts one queued call per KiB to the window's thread. Qt's own event loop wakes that thread
    // once per batch of calls where the GLib one wakes it once per call, which costs half a fast download.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
#endif
}

void init(int argc, char** argv) {
    prepare_application();
    QApplication app(argc, argv);
    int status = 1;
    std::optional<MainWindow> window;
    try {
        window.emplace();
        window->show();
        status = app.exec();
    } catch (const std::exception& e) {
        // Construction failed: no window, and nothing to show it in.
        std::fprintf(stderr, "sarnquill: %s\n", e.what());
    }
    // Fetch and download threads are detached and may still be running: end here, before the window and the
    // libraries they use are torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
