// Listens on an IPv6 address (a v4-mapped one too) and a port, and tells on its standard output what reached
// it: "listening" once it does, and for each connection, when its peer closes it, how many bytes came on it.
// Tests run it as another user, beside a listener of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (argc != 3 || inet_pton(AF_INET6, argv[1], &address.sin6_addr) != 1) {
        std::fprintf(stderr, "usage: %s ipv6-address port\n", argv[0]);
        return 2;
    }
    address.sin6_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::printf("failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return 1;
        }
        size_t bytes = 0;
        char buffer[4096];
        for (ssize_t size = 0; (size = read(connection, buffer, sizeof buffer)) != 0;) {
            if (size > 0)
                bytes += static_cast<size_t>(size);
            else if (errno != EINTR)
                break;
        }
        close(connection);
        std::printf("ended after %zu bytes\n", bytes);
        std::fflush(stdout);
    }
}
