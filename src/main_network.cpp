// The network tab: the online catalogue and a mod's details.
#include "main.h"

void MainWindow::set_listView_Network(const QJsonObject&) {}
void MainWindow::set_network_page(const QJsonObject&) {}
void MainWindow::_on_pushButton_refresh_clicked() {}
void MainWindow::_on_listView_Network_clicked() {}
