// The local tab: load-order editor, mod base folder and save folder.
#include <QInputDialog>

#include "main.h"

namespace {

// The name of a folder for the label: its last component, or the whole path for a root ("C:/", "/").
QString folder_name(const std::string& folder) {
    std::string_view name = platform::last_component_both_separators(folder);
    // A folder that ends in a separator has an empty last component too, so "C:/mods/" is shown
    // whole while "C:/mods" gives "mods".
    return QString::fromStdString(std::string(name.empty() ? std::string_view(folder) : name));
}

// UTF-8 of an entry. An unpaired surrogate keeps a three-byte form of its own, which is no UTF-8, so that
// the save refuses the entry instead of writing "?" in its place, as the plain conversion would.
std::string entry_bytes(const QString& entry) {
    std::string bytes;
    // `start` is the first unit not yet written to `bytes`; the units from there up to `i` form a
    // run that the plain conversion can take.
    qsizetype start = 0;
    // Appends the units from `start` up to but not including `end`. It leaves `start` alone, so
    // the caller moves it past whatever it writes itself.
    auto take_valid_part = [&](qsizetype end) {
        bytes += QStringView(entry).sliced(start, end - start).toUtf8().toStdString();
    };
    for (qsizetype i = 0; i < entry.size(); ++i) {
        char16_t unit = entry[i].unicode();
        // Both halves of a pair stay in the current run. Without the extra step, the next round
        // would take the low half for an unpaired one.
        if (QChar::isHighSurrogate(unit) && i + 1 < entry.size() && entry[i + 1].isLowSurrogate()) {
            ++i;  // a pair
        } else if (QChar::isSurrogate(unit)) {
            take_valid_part(i);
            // The three-byte pattern applied to the bare unit: 0xD800 gives ED A0 80, a sequence
            // strict UTF-8 forbids.
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
            start = i + 1;
        }
    }
    // The tail after the last unpaired surrogate, or the whole entry when there was none.
    take_valid_part(entry.size());
    return bytes;
}

QStringList to_qstrings(const std::vector<std::string>& texts) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& text : texts) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

// Whether a file or folder exists at `text`; the empty text names nothing.
bool exists_at(const QString& text) {
    return platform::path_exists(text.toStdString());
}

}  // namespace

// The box row is used as the index into `mods`, so both must keep the same order. Nothing is
// returned after a failed scan, with no row selected (index -1), or for a row past the end of the
// list.
std::optional<std::string> MainWindow::selected_skudef() const {
    int index = comboBox_mods->currentIndex();
    if (!mods.ok || index < 0 || static_cast<size_t>(index) >= mods.value.size()) {
        return std::nullopt;
    }
    return mods.value[static_cast<size_t>(index)];
}

void MainWindow::_comboBox_mods_changed() {
    ends_here([&] {
        std::optional<std::string> skudef = selected_skudef();
        if (!skudef) {
            return;
        }
        // Until this mod is shown whole, the load order on screen belongs to another one.
        shown_skudef_.reset();
        std::string folder = platform::parent_folder(*skudef);
        // Each reason is set before the step it describes. If that step ends the slot early,
        // `shown_skudef_` stays empty and the save handler shows the reason set last.
        not_shown_reason_ = "当前mod的文件夹未能读取,无法保存";
        listView_local_qsl->setStringList(to_qstrings(list_archives(folder)));

        not_shown_reason_ = "当前mod的skudef文件未能读取,无法保存";
        Result<std::vector<std::string>> order = read_load_order(*skudef);
        // On failure the archive list already belongs to the new mod but the load order is still
        // the previous one's; the empty `shown_skudef_` keeps it from being saved into the wrong
        // file.
        if (!order.ok) {
            return;
        }
        listView_loaded_qsl->setStringList(to_qstrings(order.value));
        label_nowdir->setText("当前文件夹:" + folder_name(folder));
        // Selecting a mod replaces any save folder chosen earlier with the mod's own folder.
        lineEdit_savedir->setText(QString::fromStdString(folder));
        // Set last, once the lists and labels all belong to this mod; the save handler compares it
        // with the selection.
        shown_skudef_ = *skudef;
    });
}

void MainWindow::_on_pushButton_R_clicked() {
    ends_here([&] {
        QModelIndex current = listView_loacl->currentIndex();
        if (!current.isValid()) {
            return;
        }
        QString name = listView_local_qsl->stringList().value(current.row());
        QStringList order = listView_loaded_qsl->stringList();
        // An archive already in the load order is not added twice; the comparison is exact,
        // including case.
        if (order.contains(name)) {
            return;
        }
        // New entries go to the top of the load order, not the end.
        order.insert(0, name);
        listView_loaded_qsl->setStringList(order);
    });
}

void MainWindow::_on_pushButton_L_clicked() {
    ends_here([&] {
        QModelIndex current = listView_loaded->currentIndex();
        if (!current.isValid()) {
            return;
        }
        QStringList order = listView_loaded_qsl->stringList();
        // The row is used before setStringList, which resets the model and invalidates its
        // indexes.
        order.removeAt(current.row());
        listView_loaded_qsl->setStringList(order);
    });
}

void MainWindow::_on_pushButton_up_clicked() {
    ends_here([&] {
        QModelIndex current = listView_loaded->currentIndex();
        // The top row has no place above it; the move would go to -1. With a, b, c and b current,
        // move(1, 0) gives b, a, c.
        if (!current.isValid() || current.row() == 0) {
            return;
        }
        QStringList order = listView_loaded_qsl->stringList();
        order.move(current.row(), current.row() - 1);
        listView_loaded_qsl->setStringList(order);
    });
}

void MainWindow::_on_pushButton_down_clicked() {
    ends_here([&] {
        QModelIndex current = listView_loaded->currentIndex();
        QStringList order = listView_loaded_qsl->stringList();
        // The last row cannot go further down. An empty list has no valid current index, so it
        // stops at the first test.
        if (!current.isValid() || current.row() == order.size() - 1) {
            return;
        }
        order.move(current.row(), current.row() + 1);
        listView_loaded_qsl->setStringList(order);
    });
}

void MainWindow::_on_pushButton_add_clicked() {
    ends_here([&] {
        bool accepted = false;
        QString text =
            QInputDialog::getText(this, "请输入要添加的big文件名",
                                  "请输入要添加的big文件名,要带\".big\"后缀\n如果不了解请勿随意添加",
                                  QLineEdit::Normal, QString(), &accepted);
        // Cancelling also yields an empty text, so `accepted` is tested first: a cancel ends
        // silently, and only a confirmed empty input gets the warning.
        if (!accepted) {
            return;
        }
        if (text.isEmpty()) {
            QMessageBox::warning(this, "错误的输入", "输入内容不能为空!", QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        QStringList order = listView_loaded_qsl->stringList();
        order.insert(0, text);
        listView_loaded_qsl->setStringList(order);
    });
}

void MainWindow::_on_pushButton_save_clicked() {
    ends_here([&] {
        // Each Retry starts over from the list and the selection, so nothing is carried over from
        // the failed attempt.
        for (;;) {
            QStringList order = listView_loaded_qsl->stringList();
            std::optional<std::string> skudef = selected_skudef();
            if (!skudef) {
                return;  // no definition file is selected: nothing to write into
            }
            // An empty `shown_skudef_` differs from any selected path, so this refuses both a mod
            // that was not fully read and a list that belongs to another mod.
            if (shown_skudef_ != skudef) {
                QMessageBox::warning(this, "保存失败", not_shown_reason_, QMessageBox::Ok, QMessageBox::Ok);
                return;
            }
            std::vector<std::string> entries;
            entries.reserve(static_cast<size_t>(order.size()));
            for (const QString& entry : order) {
                entries.push_back(entry_bytes(entry));
            }
            Result<Nothing> saved = save_skudef(*skudef, entries);
            if (saved.ok) {
                QMessageBox::information(this, "保存成功", "保存成功", QMessageBox::Ok, QMessageBox::Ok);
                return;
            }
            QMessageBox::StandardButton chosen =
                QMessageBox::critical(this, "保存失败", "保存失败:" + QString::fromStdString(saved.error),
                                      QMessageBox::Ok | QMessageBox::Retry, QMessageBox::Ok);
            if (chosen != QMessageBox::Retry) {
                return;
            }
        }
    });
}

// Scans `folder` first and changes state only on success: after a failed scan the old base folder,
// mod list, box and path field all remain. The result tells the refresh handler whether it may
// restore the row.
bool MainWindow::switch_mod_folder(const QString& folder) {
    Result<std::vector<std::string>> found = get_mods(folder.toStdString());
    if (!found.ok) {
        QMessageBox::warning(this, "获取mod列表失败", QString::fromStdString(found.error), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    }
    base_mod_path = folder;
    // The box's handler looks the new selection up in `mods`, so it is stored before the refill.
    mods = std::move(found);
    Process::set_comboBox(comboBox_mods, mod_entry_names(mods.value));
    lineEdit_nowpath->setText(folder);
    return true;
}

void MainWindow::_on_pushButton_nowpath_clicked() {
    ends_here([&] {
        std::optional<std::string> skudef = selected_skudef();
        // With no mod selected the dialog starts in the base folder.
        QString start =
            skudef ? QString::fromStdString(platform::parent_folder(platform::parent_folder(*skudef)))
                   : base_mod_path;
        QString chosen = file_dialog()->getExistingDirectory(this, QString(), start);
        if (chosen.isEmpty()) {
            return;
        }
        switch_mod_folder(chosen);
    });
}

void MainWindow::_on_pushButton_savedir_clicked() {
    ends_here([&] {
        QString start = lineEdit_savedir->text();
        // The field may hold a path that no longer exists, or nothing; the dialog then starts in
        // the base folder.
        if (!exists_at(start)) {
            start = base_mod_path;
        }
        QString chosen = file_dialog()->getExistingDirectory(this, QString(), start);
        if (chosen.isEmpty()) {
            return;
        }
        lineEdit_savedir->setText(chosen);
    });
}

void MainWindow::_on_pushButton_changeDir_RA3_clicked() {
    ends_here([&] {
        // Without a path for this folder the button disables itself on the first click, and the
        // current folder stays.
        if (ra3_path.isEmpty()) {
            pushButton_changeDir_RA3->setEnabled(false);
            return;
        }
        switch_mod_folder(ra3_path);
    });
}

void MainWindow::_on_pushButton_changeDir_mod_clicked() {
    ends_here([&] {
        // The default folder becomes the base folder even when its scan then fails.
        base_mod_path = QString::fromStdString(get_mod_path().second);
        // A copy is passed because switch_mod_folder takes a reference and assigns `base_mod_path`
        // itself.
        switch_mod_folder(QString(base_mod_path));
    });
}

void MainWindow::_on_pushButton_localRefresh_clicked() {
    ends_here([&] {
        // Read before the switch, since refilling the box changes its current row.
        int index = comboBox_mods->currentIndex();
        QString folder = lineEdit_nowpath->text();
        // When the shown folder is gone, the refresh falls back to the default mod folder and
        // restores no row.
        if (!exists_at(folder)) {
            _on_pushButton_changeDir_mod_clicked();
            return;
        }
        if (!switch_mod_folder(folder)) {
            return;
        }
        // The row number is restored, not the mod itself, so after a change in the folder it may
        // name another mod. With three entries, row 2 passes (3 > 3 is false) and row 3 does not,
        // leaving the selection made by the refill. Index -1 passes too and clears the selection.
        if (index + 1 > comboBox_mods->count()) {
            return;
        }
        comboBox_mods->setCurrentIndex(index);
    });
}
