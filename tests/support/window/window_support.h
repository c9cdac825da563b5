// Shared pieces of the window tests: where a window's two hosts point, a reader of a combo box's items, and a
// helper that answers the modal boxes and dialogs a window opens, recording what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QVector>
#include <QtTest>
#include <functional>
#include <string>

#include "main.h"
#include "platform/platform.h"

namespace testsupport {

/// Both hosts at `base_url` (scheme, host and port), with these time-outs and this registry.
inline Endpoints endpoints_at(const std::string& base_url, const platform::Registry& registry,
                              HttpTimeouts timeouts = {}) {
    Endpoints e;
    e.git_host = base_url;
    e.file_server = base_url;
    e.timeouts = timeouts;
    e.registry = &registry;
    return e;
}

/// Hosts that refuse at once, so that the start-up fetches fail quietly and quickly.
inline Endpoints offline_endpoints(const platform::Registry& registry) {
    return endpoints_at("http://127.0.0.1:1", registry, {1, 1});
}

/// The texts of a combo box's items, in order.
inline QStringList combo_items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

/// What one modal box or dialog showed.
struct SeenModal {
    QString kind;  // "box", "input" or "folder"
    QString title;
    QString text;  // a box's text, the input dialog's label, or the folder dialog's starting folder
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

/// Answers every modal box and dialog that opens while it lives, recording each. Boxes get the button that
/// `answer` picks (by default the box's default button, else Ok); input dialogs, which must open empty, take
/// the next of `inputs` (a null text or none left cancels); folder dialogs the next of `folders` (an empty
/// text or none left cancels).
class ModalAnswerer : public QObject {
public:
    std::function<QMessageBox::StandardButton(const SeenModal&)> answer;
    QStringList inputs;
    QStringList folders;
    QVector<SeenModal> seen;

    ModalAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer_.start();
    }

    /// The boxes among what was seen.
    QVector<SeenModal> boxes() const {
        QVector<SeenModal> only;
        for (const SeenModal& s : seen) {
            if (s.kind == "box") {
                only << s;
            }
        }
        return only;
    }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            return;
        }
        SeenModal s;
        s.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.kind = "box";
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
            if (QAbstractButton* def = box->defaultButton()) {
                s.defaultButton = box->standardButton(def);
            }
            seen << s;
            QMessageBox::StandardButton press = answer ? answer(s) : s.defaultButton;
            if (press == QMessageBox::NoButton) {
                press = QMessageBox::Ok;
            }
            if (QAbstractButton* button = box->button(press)) {
                button->click();
            } else {
                box->reject();
            }
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            s.kind = "input";
            s.text = input->labelText();
            seen << s;
            QString text = inputs.isEmpty() ? QString() : inputs.takeFirst();
            QVERIFY(input->textValue().isEmpty());
            if (text.isNull()) {
                input->reject();
            } else {
                input->setTextValue(text);
                input->accept();
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            s.kind = "folder";
            s.text = dialog->directory().absolutePath();
            seen << s;
            QString folder = folders.isEmpty() ? QString() : folders.takeFirst();
            if (folder.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(folder);
                static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept is protected
            }
        }
    }
    QTimer timer_;
};

}  // namespace testsupport
