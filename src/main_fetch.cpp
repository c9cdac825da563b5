// Background fetches, the message boxes they ask for and the status tip.
#include "main.h"

void Process::get_cloud_data(const RequestTag&, bool, const std::string&) {}
void MainWindow::start_fetch(const std::string&, int, int) {}
void MainWindow::message_box(const MessageRequest&) {}
void MainWindow::_message_box(int, const QString&, const QString&, QMessageBox::StandardButtons,
                              QMessageBox::StandardButton) {}
void MainWindow::set_Status_Tip(const QString&) {}
