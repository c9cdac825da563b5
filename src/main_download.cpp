// Downloads and unpacking: the "下载" button, the download job and the slots that show its outcome.
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "main.h"
#include "remote_data.h"

void Process::download(WindowId window, const QString& url, const QString& path) {
    CustomizeSingals job;
    HttpTimeouts timeouts;  // fixed when the window was built
    bool alive = connect_to_live_window(window, [&job, &timeouts](MainWindow& receiver) {
        timeouts = receiver.download_timeouts();
        QObject::connect(&job, &CustomizeSingals::set_progressBar_Download, &receiver,
                         &MainWindow::set_progressBar_Download);
        QObject::connect(&job, &CustomizeSingals::download_finished, &receiver,
                         &MainWindow::download_finished);
        QObject::connect(&job, &CustomizeSingals::download_err, &receiver, &MainWindow::download_err);
    });
    if (!alive) {
        return;
    }

    bool outcome_sent = false;
    DownloadEvents events;
    events.progress = [&](int percent) { emit job.set_progressBar_Download(percent); };
    events.finished = [&](const std::string& target) {
        outcome_sent = true;
        emit job.download_finished(QString::fromStdString(target));
    };
    events.failed = [&](const std::string& reason) {
        outcome_sent = true;
        emit job.download_err(QString::fromStdString(reason));
    };
    try {
        stream_download(url.toStdString(), path.toStdString(), events, timeouts);
    } catch (const std::exception& e) {
        // Only the final signal clears the window's busy flag, so there must be one.
        if (!outcome_sent) {
            emit job.download_err(QString::fromUtf8(e.what()));
        }
    }
}

void MainWindow::_on_pushButton_Download_clicked() {
    ends_here([&] {
        if (isdownloading) {
            QMessageBox::information(this, "无法下载", "当前有下载任务在进行", QMessageBox::Ok,
                                     QMessageBox::Ok);
            return;
        }
        const QString chosen_source = comboBox_download->currentText();

        // The details shown must be those of the selected catalogue entry; without a current row there is
        // no selection to match.
        const QModelIndex current = listView_Network->currentIndex();
        const QStringList rows = listView_Network_qsl->stringList();
        if (!current.isValid() || current.row() >= rows.size() || !cloud_mod_source.first ||
            *cloud_mod_source.first != rows.at(current.row())) {
            return;
        }

        std::optional<QString> link = remote::source_link(cloud_mod_source.second, chosen_source);
        if (!link || link->isEmpty()) {
            return;
        }
        const std::string link_text = link->toStdString();
        const std::string_view file_name = platform::last_component_posix(link_text);
        const QString save_path = lineEdit_savedir->text();

        isdownloading = true;
        const QString path = QString::fromStdString(platform::join(save_path.toStdString(), file_name));
        try {
            std::thread([window = id(), url = *link, path] {
                Process::download(window, url, path);
            }).detach();
        } catch (const std::system_error& e) {
            // No job will ever clear the flag; report it as that job's failure.
            download_err(QString::fromUtf8(e.what()));
        }
    });
}

void MainWindow::set_progressBar_Download(int value) {
    progressBar_Download->setValue(value);
}

void MainWindow::download_finished(const QString& path) {
    ends_here([&] {
        isdownloading = false;
        progressBar_Download->setValue(0);
        QMessageBox::StandardButton answer =
            QMessageBox::question(this, "下载成功", "下载成功,是否自动解压?",
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) {
            return;
        }
        const std::string archive = path.toStdString();
        Result<Nothing> unpacked = unpack_7z(archive, platform::parent_folder(archive));
        if (!unpacked.ok) {
            QMessageBox::warning(this, "解压失败", "解压失败,原因:" + QString::fromStdString(unpacked.error),
                                 QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        QMessageBox::information(this, "解压成功", "解压成功", QMessageBox::Ok, QMessageBox::Ok);
    });
}

void MainWindow::download_err(const QString& err) {
    ends_here([&] {
        isdownloading = false;
        QMessageBox::warning(this, "下载失败", "下载失败,原因:" + err, QMessageBox::Ok, QMessageBox::Ok);
    });
}
