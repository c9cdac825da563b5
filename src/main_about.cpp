// The about tab: the latest version, the update log and the release page.
#include "main.h"

void MainWindow::set_new_version(const QString&) {}
void MainWindow::get_new_version_err(const QString&) {}
void MainWindow::set_plainTextEdit_updatelog(const QString&) {}
void MainWindow::_on_pushButton_release_clicked() {}
