// What `cmake --install` and the Debian package put on a machine: the programs, the desktop
// entry and metainfo (checked by their validators), the icons and the man pages; and the
// installed programs at their first start with nothing running, the local dubbing server started
// on demand, shared, and ending by itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/mp3_decoder.h"
#include "tests/support/free_port.h"

namespace {

namespace fs = std::filesystem;

struct ShellRun {
    int status = -1;
    std::string output;  // standard output and standard error
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

const std::set<std::string> kInstalledFiles = {
    "usr/bin/dubdesk",
    "usr/bin/dubdesk-server",
    "usr/share/applications/org.dubdesk.Dubdesk.desktop",
    "usr/share/metainfo/org.dubdesk.Dubdesk.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/org.dubdesk.Dubdesk.svg",
    "usr/share/icons/hicolor/16x16/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/24x24/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/32x32/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/48x48/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/64x64/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/128x128/apps/org.dubdesk.Dubdesk.png",
    "usr/share/icons/hicolor/256x256/apps/org.dubdesk.Dubdesk.png",
    "usr/share/man/man1/dubdesk.1",
    "usr/share/man/man1/dubdesk-server.1",
    "usr/share/bash-completion/completions/dubdesk",
};

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    std::string Folder() const { return folder_.path().toStdString(); }

    // cmake --install into Folder()/root with the prefix /usr; the root's path.
    std::string Install() const {
        const std::string root = Folder() + "/root";
        const ShellRun install = Shell("DESTDIR=" + Quoted(root) + " cmake --install " +
                                       Quoted(DUBDESK_BUILD_DIR) + " --prefix /usr");
        EXPECT_EQ(install.status, 0) << install.output;
        return root;
    }

  private:
    QTemporaryDir folder_;
};

TEST_F(InstallTest, InstallsProgramsDesktopEntryMetainfoIconsAndManPages) {
    const std::string root = Install();
    ASSERT_FALSE(HasFailure());

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    EXPECT_EQ(files, kInstalledFiles);

    const ShellRun version = Shell(Quoted(root + "/usr/bin/dubdesk") + " --version");
    EXPECT_EQ(version.output, std::string("dubdesk ") + DUBDESK_VERSION + "\n");

    const std::string desktop = root + "/usr/share/applications/org.dubdesk.Dubdesk.desktop";
    const ShellRun desktopCheck = Shell("desktop-file-validate " + Quoted(desktop));
    EXPECT_EQ(desktopCheck.status, 0) << desktopCheck.output;
    EXPECT_EQ(desktopCheck.output, "") << "warnings or hints";
    const std::string entry = ReadFile(desktop);
    for (const char* line :
         {"Name=dubdesk\n", "Name[zh_CN]=", "Comment=", "Comment[zh_CN]=", "Exec=dubdesk\n",
          "Icon=org.dubdesk.Dubdesk\n", "Categories=AudioVideo;Audio;\n",
          // the window class: the program's name, set at start-up
          "StartupWMClass=dubdesk\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }

    const std::string metainfo = root + "/usr/share/metainfo/org.dubdesk.Dubdesk.metainfo.xml";
    const ShellRun metainfoCheck = Shell("appstreamcli validate --no-net " + Quoted(metainfo));
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.output;
    const std::string component = ReadFile(metainfo);
    EXPECT_NE(component.find(std::string("<release version=\"") + DUBDESK_VERSION + "\""),
              std::string::npos);
    EXPECT_NE(component.find("docs/window.png</image>"), std::string::npos);
    EXPECT_NE(component.find("<launchable type=\"desktop-id\">org.dubdesk.Dubdesk.desktop<"),
              std::string::npos);

    for (const char* page : {"dubdesk.1", "dubdesk-server.1"}) {
        const ShellRun man = Shell("man --warnings -l " +
                                   Quoted(root + "/usr/share/man/man1/" + page) + " >/dev/null");
        EXPECT_EQ(man.status, 0) << page << ": " << man.output;
        EXPECT_EQ(man.output, "") << page;
    }
    // The options --help lists are documented in the man pages.
    const std::string serverPage = ReadFile(root + "/usr/share/man/man1/dubdesk-server.1");
    EXPECT_NE(serverPage.find("idle\\-exit"), std::string::npos);
    const std::string clientPage = ReadFile(root + "/usr/share/man/man1/dubdesk.1");
    for (const char* documented :
         {"DUBDESK_LOCAL_SERVER_PORT", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        EXPECT_NE(clientPage.find(documented), std::string::npos) << documented;
    }
}

// --- the first start of the installed programs -------------------------------------------

bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The processes this one adopted (it is their subreaper) that run the program: running, and
// ended but not yet reaped.
struct Adopted {
    std::vector<pid_t> running;
    std::vector<pid_t> ended;
};

Adopted AdoptedProcesses(const std::string& name) {
    Adopted found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        const char state = stat[close + 2];
        const std::string parent = stat.substr(close + 4, stat.find(' ', close + 4) - close - 4);
        if (stat.substr(open + 1, close - open - 1) != name ||
            parent != std::to_string(::getpid())) {
            continue;
        }
        (state == 'Z' ? found.ended : found.running).push_back(std::stoi(pid));
    }
    return found;
}

// The exit status of an adopted process once it ends; nothing when it still runs after the
// time.
std::optional<int> AwaitEnd(pid_t pid, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended < 0) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The installed programs as a user runs them the first time: their own home and XDG folders, a
// PATH without the build, nothing running. The built-in default's port is moved to a free one
// (DUBDESK_LOCAL_SERVER_PORT), so the test never meets a server on the user's 8017 nor leaves one
// there; the idle time is shortened to seconds (DUBDESK_LOCAL_SERVER_IDLE_EXIT).
class FirstStartTest : public InstallTest {
  protected:
    static constexpr int kIdleSeconds = 3;

    void SetUp() override {
        InstallTest::SetUp();
        // Servers started by the programs are adopted by this process once their first fork
        // ends, so that their end and exit status can be seen.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        root_ = Install();
        ASSERT_FALSE(HasFailure());
        port_ = FreeLoopbackPort();
        ASSERT_FALSE(Answers(port_));
        fs::create_directories(Folder() + "/home");
    }

    void TearDown() override {
        for (const pid_t pid : AdoptedProcesses("dubdesk-server").running) {
            ::kill(pid, SIGTERM);
            AwaitEnd(pid, std::chrono::seconds(5));
        }
    }

    std::string Environment() const {
        const std::string home = Folder() + "/home";
        return "env -i HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home + "/config") +
               " XDG_CACHE_HOME=" + Quoted(home + "/cache") +
               " XDG_STATE_HOME=" + Quoted(home + "/state") + " PATH=/usr/bin:/bin LANG=C.UTF-8" +
               " DUBDESK_LOCAL_SERVER_PORT=" + std::to_string(port_) +
               " DUBDESK_LOCAL_SERVER_IDLE_EXIT=" + std::to_string(kIdleSeconds) + " ";
    }
    std::string Dubdesk() const { return Environment() + Quoted(root_ + "/usr/bin/dubdesk"); }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string LogPath() const { return Folder() + "/home/state/dubdesk/dubdesk-server.log"; }

    // The process a client says it started ("... (process N, log ...)"); 0 when it says none.
    static pid_t StartedProcess(const std::string& said) {
        std::smatch match;
        static const std::regex started(
            "started the local dubbing server at \\S+ \\(process "
            "([0-9]+), log ");
        return std::regex_search(said, match, started) ? std::stoi(match[1]) : 0;
    }

    std::size_t Count(const std::string& text, const std::string& what) const {
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size())) {
            ++count;
        }
        return count;
    }

    std::string root_;
    int port_ = 0;
};

TEST_F(FirstStartTest, InstalledCommandStartsTheServerOthersShareItAndItEndsWhenIdle) {
    const std::string output = Folder() + "/hello";
    const ShellRun first =
        Shell(Dubdesk() + " synthesize --text 你好，欢迎使用。 --output " + Quoted(output));

    ASSERT_EQ(first.status, 0) << first.output;
    const pid_t server = StartedProcess(first.output);
    ASSERT_GT(server, 0) << first.output;
    EXPECT_NE(first.output.find("dubdesk synthesize: started the local dubbing server at " +
                                Origin() + " (process " + std::to_string(server) + ", log " +
                                LogPath() + "); it ends after 3 s without a request\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find(output + ".mp3: "), std::string::npos) << first.output;
    EXPECT_GT(Mp3BytesLengthMs(ReadFile(output + ".mp3")).value_or(0), 300);
    // The server installed beside the program, detached from it, still serving.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/exe"),
              root_ + "/usr/bin/dubdesk-server");
    EXPECT_TRUE(Answers(port_));

    // The next client uses it: it starts nothing.
    const ShellRun second = Shell(Dubdesk() + " synthesize --list-speakers");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(StartedProcess(second.output), 0) << second.output;
    EXPECT_EQ(Count(ReadFile(LogPath()), "dubdesk-server: listening on " + Origin() + "\n"), 1u);

    // Idle for its time, it ends by itself, cleanly.
    EXPECT_EQ(AwaitEnd(server, std::chrono::seconds(kIdleSeconds + 10)), 0);
    EXPECT_FALSE(Answers(port_));
    EXPECT_NE(ReadFile(LogPath()).find("dubdesk-server: no connection for 3 s; ending\n"),
              std::string::npos);
    // Nothing was written beside the programs.
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(root_ + "/usr/bin")) {
        programs.insert(entry.path().filename().string());
    }
    EXPECT_EQ(programs, (std::set<std::string>{"dubdesk", "dubdesk-server"}));
}

// Two clients at once with nothing running: one server wins the port, the other client finds
// it answering; both succeed and one server is left, which then ends by itself.
TEST_F(FirstStartTest, TwoClientsAtOnceShareOneServer) {
    const std::string a = Folder() + "/a.txt";
    const std::string b = Folder() + "/b.txt";
    const ShellRun both = Shell("(" + Dubdesk() + " synthesize --list-backgrounds >" + Quoted(a) +
                                " 2>&1; echo $? >>" + Quoted(a) + ") & (" + Dubdesk() +
                                " synthesize --list-speakers >" + Quoted(b) + " 2>&1; echo $? >>" +
                                Quoted(b) + ") & wait");
    ASSERT_EQ(both.status, 0) << both.output;
    const std::string saidA = ReadFile(a);
    const std::string saidB = ReadFile(b);
    EXPECT_TRUE(saidA.ends_with("\n0\n")) << saidA;
    EXPECT_TRUE(saidB.ends_with("\n0\n")) << saidB;

    const Adopted servers = AdoptedProcesses("dubdesk-server");
    ASSERT_EQ(servers.running.size(), 1u) << saidA << saidB;
    for (const pid_t loser : servers.ended) {
        EXPECT_EQ(AwaitEnd(loser, std::chrono::seconds(1)), 1) << "it could not bind the port";
    }
    EXPECT_EQ(AwaitEnd(servers.running.front(), std::chrono::seconds(kIdleSeconds + 10)), 0);
}

// The installed window with nothing running: the on-demand server answers its catalogue.
TEST_F(FirstStartTest, InstalledWindowStartsTheServerAndLoadsTheCatalogue) {
    const std::string said = Folder() + "/window.txt";
    const ShellRun window =
        Shell(Environment() + "QT_QPA_PLATFORM=offscreen " + Quoted(root_ + "/usr/bin/dubdesk") +
              " >" + Quoted(said) + " 2>&1 & echo $!");
    ASSERT_EQ(window.status, 0);
    const pid_t client = std::stoi(window.output);
    // The last catalogue list in the server's log: the window has had the whole catalogue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(LogPath()).find("GET /pc/api/bgVox/bgVoxInfo/12 200") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(client, SIGTERM);
    EXPECT_NE(ReadFile(LogPath()).find("GET /pc/api/bgVox/bgVoxInfo/12 200"), std::string::npos)
        << ReadFile(LogPath());
    EXPECT_NE(ReadFile(said).find("dubdesk: started the local dubbing server at " + Origin()),
              std::string::npos)
        << ReadFile(said);
    const pid_t server = StartedProcess(ReadFile(said));
    ASSERT_GT(server, 0);
    EXPECT_EQ(AwaitEnd(server, std::chrono::seconds(kIdleSeconds + 10)), 0);
}

TEST_F(InstallTest, DebianPackageHoldsTheSameFilesAndItsDependencies) {
    const ShellRun package = Shell("cpack -G DEB -B " + Quoted(Folder()) + " --config " +
                                   Quoted(std::string(DUBDESK_BUILD_DIR) + "/CPackConfig.cmake"));
    ASSERT_EQ(package.status, 0) << package.output;
    const std::string deb =
        Folder() + "/dubdesk_" + DUBDESK_VERSION + "_" +
        Shell("dpkg --print-architecture").output.substr(0, std::string("amd64").size()) + ".deb";
    ASSERT_TRUE(fs::exists(deb)) << package.output;

    const ShellRun contents = Shell("dpkg-deb -c " + Quoted(deb));
    ASSERT_EQ(contents.status, 0) << contents.output;
    for (const std::string& file : kInstalledFiles) {
        EXPECT_NE(contents.output.find(" ./" + file + "\n"), std::string::npos) << file;
    }

    const ShellRun depends = Shell("dpkg-deb -f " + Quoted(deb) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.output;
    // Computed from the programs' libraries, and the data they load at run time.
    for (const char* dependency : {"libqt6widgets6", "libqt6multimedia6", "libcurl4", "libmpg123-0",
                                   "libespeak-ng1", "libmp3lame0", "libc6", "espeak-ng-data",
                                   "fonts-wqy-microhei", "qt6-translations-l10n"}) {
        EXPECT_NE(depends.output.find(dependency), std::string::npos)
            << dependency << " in " << depends.output;
    }
}

}  // namespace
