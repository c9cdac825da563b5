// The application: request constants, the job signal object, the job functions and the main window.
#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QIcon>
#include <QJsonObject>
#include <QJsonValue>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringListModel>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AutoProcess.h"
#include "live_windows.h"
#include "ui_MainWindow.h"

// Fetch modes.
constexpr int INIT = 100;
constexpr int REFRESH = 101;
// Fetch sources.
constexpr int GETMODS = 200;
constexpr int GETMODINFO = 201;
constexpr int GETNEWVERSION = 202;
constexpr int GETUPDATELOG = 203;
// Message kinds.
constexpr int INFO = 300;
constexpr int WARNING = 301;
constexpr int CRITICAL = 302;

/// A message box that a background job asks the window to show.
struct MessageRequest {
    int mode = 0;
    QString title;
    QString text;
    QMessageBox::StandardButtons Button = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};
Q_DECLARE_METATYPE(MessageRequest)

/// Travels with every fetch: who receives the outcome, why it was fetched and what it is.
struct RequestTag {
    WindowId window = 0;
    int mode = 0;
    int source = 0;
};

/// Carries a job's results from its worker thread to the window's thread.
class CustomizeSingals : public QObject {
    Q_OBJECT

signals:
    void message_box(const MessageRequest& arg);
    void set_network_page(const QJsonObject& res);
    void set_listView_Network(const QJsonObject& res);
    void set_Status_Tip(const QString& text);
    void set_progressBar_Download(int value);
    void download_finished(const QString& path);
    void download_err(const QString& err);
    void set_new_version(const QString& version);
    void get_new_version_err(const QString& err);
    void set_plainTextEdit_updatelog(const QString& text);
};

/// The job functions; a namespace of static functions only.
class Process {
public:
    Process() = delete;

    /// Clears `comboBox` and adds `texts` in order.
    static void set_comboBox(QComboBox* comboBox, const QStringList& texts);

    /// The fetch callback; runs on the fetch's thread and reports only through signals.
    static void get_cloud_data(const RequestTag& arg, bool state, const std::string& res);

    /// The download job; runs on its own thread and reports only through signals.
    static void download(WindowId window, const QString& url, const QString& path);
};

/// Where the window fetches from and how long a request may wait. Tests point a window at their own
/// server and registry; the program uses the built-in values.
struct Endpoints {
    std::string git_host;
    std::string file_server;
    HttpTimeouts timeouts;
    const platform::Registry* registry = nullptr;  // null: the system's

    static Endpoints builtin();
};

class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr, Endpoints endpoints = Endpoints::builtin());

    /// The identity by which this window's jobs find it.
    WindowId id() const { return live_window_.id(); }

    QIcon icon;
    QString version;
    QStringListModel* listView_loaded_qsl = nullptr;
    QStringListModel* listView_local_qsl = nullptr;
    QStringListModel* listView_Network_qsl = nullptr;
    // Made on the first directory dialog: building one (a native helper on some desktops) costs more than
    // the rest of start-up together.
    QFileDialog* fileDialog = nullptr;
    QString base_mod_path;
    QJsonObject cloud_mods;
    // The mod whose details are shown: its name (none before any details) and its "source" value.
    std::pair<std::optional<QString>, QJsonValue> cloud_mod_source;
    bool isdownloading = false;
    QString ra3_path;
    Result<std::vector<std::string>> mods;

    // Downloads: a job reads the time-outs of the window that started it; they never change after
    // construction, so the job's thread may read them.
    const HttpTimeouts& download_timeouts() const { return endpoints_.timeouts; }

public slots:
    void message_box(const MessageRequest& arg);
    void set_network_page(const QJsonObject& res);
    void set_listView_Network(const QJsonObject& res);
    void set_Status_Tip(const QString& text);
    void set_progressBar_Download(int value);
    void download_finished(const QString& path);
    void download_err(const QString& err);
    void set_new_version(const QString& new_version);
    void get_new_version_err(const QString& err);
    void set_plainTextEdit_updatelog(const QString& text);

private:
    // Local tab: load-order editor.
    void _comboBox_mods_changed();
    void _on_pushButton_R_clicked();
    void _on_pushButton_L_clicked();
    void _on_pushButton_up_clicked();
    void _on_pushButton_down_clicked();
    void _on_pushButton_save_clicked();
    void _on_pushButton_add_clicked();

    // Local tab: mod base folder and save folder.
    void _on_pushButton_nowpath_clicked();
    void _on_pushButton_savedir_clicked();
    void _on_pushButton_changeDir_RA3_clicked();
    void _on_pushButton_changeDir_mod_clicked();
    void _on_pushButton_localRefresh_clicked();

    // Local tab: helpers and state.
    /// Scans `folder` and, when it holds mods, makes it the base folder and refills the mod box.
    bool switch_mod_folder(const QString& folder);
    /// The definition file at the mod box's current index, if any.
    std::optional<std::string> selected_skudef() const;
    // The definition file whose load order the editor shows whole; "保存" writes only into that one, and
    // tells otherwise what could not be read: the mod's folder or its definition file.
    std::optional<std::string> shown_skudef_;
    QString not_shown_reason_;

    // Network tab.
    void _on_listView_Network_clicked();
    void _on_pushButton_refresh_clicked();
    void _on_pushButton_Download_clicked();

    // About tab.
    void _on_pushButton_release_clicked();

    /// The directory chooser, `fileDialog`, created with the window as parent when first needed.
    QFileDialog* file_dialog();

    void _message_box(int mode, const QString& title, const QString& text,
                      QMessageBox::StandardButtons Button, QMessageBox::StandardButton defaultButton);

    /// The catalogue index on the git host.
    std::string catalogue_url() const;

    /// Starts a fetch of `url` on a detached thread; its outcome comes back through get_cloud_data.
    void start_fetch(const std::string& url, int mode, int source);

    Endpoints endpoints_;

    // Background jobs reach the window only while it is registered. Last, so that the window leaves the
    // registry before any other member goes.
    LiveWindow live_window_{this};
};

/// The mod box's entry for a definition file: its name without folder and without its last extension.
QString mod_entry_name(const std::string& skudef_path);

/// The mod box's entries for a list of definition files, in order.
QStringList mod_entry_names(const std::vector<std::string>& skudef_paths);

/// Runs a handler's body; an error that escapes it ends the handler only.
template <class Body>
void ends_here(Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception&) {
    }
}

/// What the process sets before it creates its QApplication.
void prepare_application();

/// Creates the application, shows the window and runs the event loop; ends the process with its status.
[[noreturn]] void init(int argc, char** argv);
