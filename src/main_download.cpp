// Downloads and unpacking.
#include "main.h"

void Process::download(MainWindow*, const QString&, const QString&) {}
void MainWindow::_on_pushButton_Download_clicked() {}
void MainWindow::set_progressBar_Download(int) {}
void MainWindow::download_finished(const QString&) {}
void MainWindow::download_err(const QString&) {}
