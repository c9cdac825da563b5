// One start-up: builds either the reference (the form alone, set up on a plain QMainWindow) or Sarnquill's
// window, shows it and reports on stdout once the event loop has shown it. Both set up the process the same
// way, so that the difference is what Sarnquill's window does beyond its form.
//   bench_startup_child form|sarnquill [BASE_URL]   BASE_URL: both hosts (default: nothing listening)
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fake_registry.h"
#include "main.h"

int main(int argc, char** argv) {
    bool form_only = argc > 1 && std::strcmp(argv[1], "form") == 0;
    prepare_application();  // as the program does
    QApplication app(argc, argv);
    Ui_MainWindow form;
    std::unique_ptr<QMainWindow> window;
    if (form_only) {
        window = std::make_unique<QMainWindow>();
        form.setupUi(window.get());
    } else {
        Endpoints endpoints;
        endpoints.git_host = argc > 2 ? argv[2] : "http://127.0.0.1:1";
        endpoints.file_server = endpoints.git_host;
        endpoints.registry = &testsupport::game_registry();  // start-up opens no box about the game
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
