#include "tests/http/silent_resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// A fresh network namespace starts with its loopback interface down.
std::string BringLoopbackUp() {
    FileDescriptor control{::socket(AF_INET, SOCK_DGRAM, 0)};
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (control.fd < 0 || ::ioctl(control.fd, SIOCGIFFLAGS, &request) != 0) {
        return Failed("reading the loopback flags");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.fd, SIOCSIFFLAGS, &request) != 0) {
        return Failed("raising the loopback interface");
    }
    return {};
}

// The resolver reads /etc/resolv.conf and knows no port but 53; in a namespace of its own the
// file can be replaced and the port taken without touching the machine's.
std::string PointResolverAt(const std::string& folder) {
    const std::string path = folder + "/resolv.conf";
    // One long attempt: the system resolver alone would wait far past any limit under test.
    if (!WriteFile(path, "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n")) {
        return Failed("writing resolv.conf");
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("making the mounts private");
    }
    if (::mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        return Failed("mounting resolv.conf");
    }
    return {};
}

}  // namespace

SilentResolverRun RunWithSilentResolver(const std::function<void()>& body) {
    SilentResolverRun run;
    char folder[] = "/tmp/silent-resolver-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        run.unavailable = Failed("making a folder");
        return run;
    }
    // Namespaces belong to a thread; the test's own stays where it was.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            run.unavailable = Failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
            return;
        }
        run.unavailable = BringLoopbackUp();
        if (run.unavailable.empty()) {
            run.unavailable = PointResolverAt(folder);
        }
        FileDescriptor server{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (run.unavailable.empty() &&
            ::bind(server.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            run.unavailable = Failed("binding 127.0.0.1:53");
        }
        if (!run.unavailable.empty()) {
            return;
        }
        body();
        char datagram[512];
        while (::recv(server.fd, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) {
            ++run.queries;
        }
    }).join();
    ::unlink((std::string(folder) + "/resolv.conf").c_str());
    ::rmdir(folder);
    return run;
}
