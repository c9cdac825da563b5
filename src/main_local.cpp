// The local tab: load-order editor, mod base folder and save folder.
#include "main.h"

void MainWindow::_comboBox_mods_changed() {}
void MainWindow::_on_pushButton_R_clicked() {}
void MainWindow::_on_pushButton_L_clicked() {}
void MainWindow::_on_pushButton_up_clicked() {}
void MainWindow::_on_pushButton_down_clicked() {}
void MainWindow::_on_pushButton_save_clicked() {}
void MainWindow::_on_pushButton_add_clicked() {}
void MainWindow::_on_pushButton_nowpath_clicked() {}
void MainWindow::_on_pushButton_savedir_clicked() {}
void MainWindow::_on_pushButton_changeDir_RA3_clicked() {}
void MainWindow::_on_pushButton_changeDir_mod_clicked() {}
void MainWindow::_on_pushButton_localRefresh_clicked() {}
