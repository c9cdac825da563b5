// Shared pieces of the window tests: a registry with chosen keys, a temporary HOME, and a helper that answers
// the modal boxes a window opens, recording what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QVector>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "main.h"
#include "platform/platform.h"

namespace testsupport {

/// A registry holding the values a test puts in it; every other key is missing.
class FakeRegistry final : public platform::Registry {
public:
    std::map<std::string, std::string> values;  // "key path|value name" -> data
    std::optional<std::string> denied;          // a key path that answers "access denied"

    void set(const std::string& key, const std::string& name, const std::string& data) {
        values[key + "|" + name] = data;
    }

    platform::RegistryValue read_local_machine(const std::string& key,
                                               const std::string& name) const override {
        if (denied && *denied == key) {
            return {platform::RegistryValue::Status::error, {}, "[WinError 5] 拒绝访问。"};
        }
        auto it = values.find(key + "|" + name);
        if (it == values.end()) {
            return {};
        }
        return {platform::RegistryValue::Status::ok, it->second, {}};
    }
};

/// A registry that knows where the game is, so that construction shows no box for it.
inline const FakeRegistry& game_registry() {
    static const FakeRegistry registry = [] {
        FakeRegistry r;
        r.set("SOFTWARE\\WOW6432Node\\Electronic Arts\\Electronic Arts\\Red Alert 3", "Install Dir",
              "C:\\Games\\RA3");
        return r;
    }();
    return registry;
}

/// Hosts that refuse at once, so that the start-up fetches fail quietly and quickly.
inline Endpoints offline_endpoints(const platform::Registry& registry) {
    Endpoints e;
    e.git_host = "http://127.0.0.1:1";
    e.file_server = "http://127.0.0.1:1";
    e.timeouts.connect_seconds = 1;
    e.timeouts.stall_seconds = 1;
    e.registry = &registry;
    return e;
}

/// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

/// What one modal box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

/// Answers every modal box that opens while it lives, recording it. `answer` picks the button to press for
/// each box (by default the box's default button, else Ok).
class BoxAnswerer : public QObject {
public:
    std::function<QMessageBox::StandardButton(const SeenBox&)> answer;
    QVector<SeenBox> seen;

    BoxAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer_.start();
    }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        if (QAbstractButton* def = box->defaultButton()) {
            s.defaultButton = box->standardButton(def);
        }
        seen.append(s);
        QMessageBox::StandardButton press = answer ? answer(s) : s.defaultButton;
        if (press == QMessageBox::NoButton) {
            press = QMessageBox::Ok;
        }
        if (QAbstractButton* button = box->button(press)) {
            button->click();
        } else {
            box->reject();
        }
    }
    QTimer timer_;
};

}  // namespace testsupport
