// The network tab: the online catalogue and a mod's details.
#include <QJsonArray>
#include <stdexcept>

#include "main.h"

namespace {

/// The member `key` of `object`, which must be a string; the value is not converted.
QString string_member(const QJsonObject& object, const char* key) {
    QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        throw std::runtime_error(std::string("\"") + key + "\" is missing or not a string");
    }
    return value.toString();
}

}  // namespace

void MainWindow::set_listView_Network(const QJsonObject& res) {
    listView_Network_qsl->setStringList(res.keys());
    cloud_mods = res;
}

void MainWindow::set_network_page(const QJsonObject& res) {
    // Each step needs its member; the first one missing or of the wrong kind ends the slot there.
    ends_here([&] {
        QString name = string_member(res, "name");
        label_name->setText("名称:" + name);
        label_author->setText("作者:" + string_member(res, "author"));
        label_version->setText("版本:" + string_member(res, "version"));
        plainTextEdit_introduce->setPlainText(string_member(res, "introduce"));
        if (!res.contains("source")) {
            throw std::runtime_error("\"source\" is missing");
        }
        QJsonValue source = res.value("source");
        cloud_mod_source = {name, source};
        if (!source.isArray()) {
            throw std::runtime_error("\"source\" is not a list");
        }
        QStringList source_names;
        for (const QJsonValue& item : source.toArray()) {
            if (!item.isObject()) {
                throw std::runtime_error("a source is not an object");
            }
            source_names.append(string_member(item.toObject(), "name"));
        }
        Process::set_comboBox(comboBox_download, source_names);
    });
}

void MainWindow::_on_pushButton_refresh_clicked() {
    ends_here([&] { start_fetch(catalogue_url(), REFRESH, GETMODS); });
}

void MainWindow::_on_listView_Network_clicked() {
    ends_here([&] {
        QModelIndex current = listView_Network->currentIndex();
        if (!current.isValid()) {
            return;
        }
        QString name = listView_Network_qsl->data(current, Qt::DisplayRole).toString();
        auto it = cloud_mods.constFind(name);
        if (it == cloud_mods.constEnd()) {
            return;
        }
        start_fetch(it.value().toString().toStdString(), REFRESH, GETMODINFO);
    });
}
