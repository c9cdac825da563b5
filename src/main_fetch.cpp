// Background fetches, the message boxes they ask for and the status tip.
#include <exception>
#include <thread>

#include "main.h"
#include "remote_data.h"

namespace {

MessageRequest warning_request(const QString& text) {
    return MessageRequest{WARNING, "出现错误", text, QMessageBox::Ok, QMessageBox::Ok};
}

void report_failure(CustomizeSingals& job, int mode, int source, const QString& reason) {
    if (mode == INIT) {
        if (source == GETMODS) {
            emit job.set_Status_Tip("获取云Quenholt信息失败:" + reason);
        } else if (source == GETNEWVERSION) {
            emit job.get_new_version_err(reason);
        } else if (source == GETUPDATELOG) {
            emit job.set_plainTextEdit_updatelog("获取更新日志失败:" + reason);
        }
    } else if (mode == REFRESH) {
        if (source == GETMODS) {
            emit job.message_box(warning_request("获取云Quenholt信息失败:" + reason));
        } else if (source == GETMODINFO) {
            emit job.message_box(warning_request("获取mod信息失败:" + reason));
        }
    }
}

void report_reply(CustomizeSingals& job, int source, const std::string& body) {
    if (source == GETMODS) {
        emit job.set_listView_Network(remote::read_catalogue(body));
    } else if (source == GETMODINFO) {
        emit job.set_network_page(remote::read_object(body));
    } else if (source == GETNEWVERSION) {
        emit job.set_new_version(remote::read_version_file(body));
    } else if (source == GETUPDATELOG) {
        emit job.set_plainTextEdit_updatelog(remote::read_update_log(body));
    }
}

}  // namespace

void Process::get_cloud_data(const RequestTag& arg, bool state, const std::string& res) {
    CustomizeSingals job;
    try {
        auto [window, mode, source] = arg;
        // Connected while the window cannot go away; once it is gone, Qt drops the connections.
        bool alive = connect_to_live_window(window, [&job](MainWindow& receiver) {
            QObject::connect(&job, &CustomizeSingals::message_box, &receiver, &MainWindow::message_box);
            QObject::connect(&job, &CustomizeSingals::set_listView_Network, &receiver,
                             &MainWindow::set_listView_Network);
            QObject::connect(&job, &CustomizeSingals::set_network_page, &receiver,
                             &MainWindow::set_network_page);
            QObject::connect(&job, &CustomizeSingals::set_Status_Tip, &receiver, &MainWindow::set_Status_Tip);
            QObject::connect(&job, &CustomizeSingals::set_new_version, &receiver,
                             &MainWindow::set_new_version);
            QObject::connect(&job, &CustomizeSingals::get_new_version_err, &receiver,
                             &MainWindow::get_new_version_err);
            QObject::connect(&job, &CustomizeSingals::set_plainTextEdit_updatelog, &receiver,
                             &MainWindow::set_plainTextEdit_updatelog);
        });
        if (!alive) {
            return;
        }
        if (!state) {
            report_failure(job, mode, source, QString::fromStdString(res));
            return;
        }
        report_reply(job, source, res);
    } catch (const std::exception& e) {
        emit job.message_box(warning_request("获取信息失败:" + QString::fromUtf8(e.what())));
    }
}

void MainWindow::start_fetch(const std::string& url, int mode, int source) {
    // Message requests travel queued; the type must be known before the first fetch can report.
    qRegisterMetaType<MessageRequest>();
    RequestTag tag{id(), mode, source};
    std::thread([url, tag, timeouts = endpoints_.timeouts] {
        try {
            get_cloud(url, Process::get_cloud_data, tag, timeouts);
        } catch (...) {
            // What escapes the fetch ends this thread only.
        }
    }).detach();
}

void MainWindow::message_box(const MessageRequest& arg) {
    _message_box(arg.mode, arg.title, arg.text, arg.Button, arg.defaultButton);
}

void MainWindow::_message_box(int mode, const QString& title, const QString& text,
                              QMessageBox::StandardButtons Button,
                              QMessageBox::StandardButton defaultButton) {
    if (mode == INFO) {
        QMessageBox::information(this, title, text, Button, defaultButton);
    } else if (mode == WARNING) {
        QMessageBox::warning(this, title, text, Button, defaultButton);
    } else if (mode == CRITICAL) {
        QMessageBox::critical(this, title, text, Button, defaultButton);
    }
}

void MainWindow::set_Status_Tip(const QString& text) {
    setStatusTip(text);
}
