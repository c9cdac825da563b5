// Accepts TCP connections on 127.0.0.1 and never answers them: a host that has stopped talking.
// Usage: silent_listener SECONDS   prints its port, then one line per accepted connection; ends after
// SECONDS.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loopback_listener.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int port = 0;
    int server = testsupport::listen_on_loopback(port);
    if (server < 0) {
        std::perror("silent_listener");
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);

    std::vector<int> held;  // kept open and unread until the end
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd = {server, POLLIN, 0};
        if (poll(&fd, 1, 200) < 0) {
            break;
        }
        if (fd.revents & POLLIN) {
            int client = accept(server, nullptr, nullptr);
            if (client >= 0) {
                held.push_back(client);
                std::printf("accepted\n");
                std::fflush(stdout);
            }
        }
    }
    for (int client : held) {
        close(client);
    }
    close(server);
    return 0;
}
