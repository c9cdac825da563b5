// One start-up: builds either a bare QMainWindow or Sarnquill's window, shows it and reports on stdout once
// the event loop has shown it.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "main.h"

namespace {

// The game's folder, so that start-up opens no box about it.
class GameRegistry final : public platform::Registry {
public:
    platform::RegistryValue read_local_machine(const std::string&, const std::string&) const override {
        return {platform::RegistryValue::Status::ok, "C:\\Games\\RA3", {}};
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    if (!bare) {
        prepare_application();  // as the program does
    }
    QApplication app(argc, argv);
    static const GameRegistry registry;
    std::unique_ptr<QMainWindow> window;
    if (bare) {
        window = std::make_unique<QMainWindow>();
    } else {
        Endpoints endpoints;
        endpoints.git_host = "http://127.0.0.1:1";
        endpoints.file_server = "http://127.0.0.1:1";
        endpoints.registry = &registry;
        window = std::make_unique<MainWindow>(nullptr, endpoints);
    }
    window->show();
    QTimer::singleShot(0, [] {
        std::puts("shown");
        std::fflush(stdout);
        std::_Exit(0);
    });
    return app.exec();
}
