#include "app/startup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/audition_command.h"
#include "app/play_command.h"
#include "client/cache_folder.h"
#include "client/failure_reason.h"
#include "client/local_server.h"
#include "client/settings.h"
#include "http/request_object.h"
#include "playback/audio_player.h"
#include "service/catalogue.h"
#include "service/catalogue_loader.h"
#include "service/waiting.h"
#include "window/catalogue_lists.h"
#include "window/main_window.h"
#include "window/pause_markers.h"

namespace {

// The catalogue loader thread and its way back to the window's thread. The final step is
// handed over through an eventfd that a socket notifier of the window's thread watches: the
// write and the read order the loader's work (the catalogue appends, its result) before the
// final step in a way thread checkers can see, which a posted Qt event (synchronised inside Qt)
// does not.
//
// At start-up the loader appends to the catalogues as answers come and fills both lists for
// number 1 at its end. A reload keeps what it fetches to itself until its end; the window's
// thread then puts it in place of the numbers it fetched (the others keep what they held) and
// refills the lists keeping their selections. Either way the caption says what could not be
// fetched, or why the local dubbing server could not be started.
class CatalogueLoaderThread {
  public:
    enum class Kind { StartUp, Reload };

    CatalogueLoaderThread(MainWindow& window, Kind kind)
        : kind_(kind), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) {
            finished_ = true;
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(wake_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &window] {
            std::uint64_t count = 0;
            if (::read(wake_, &count, sizeof count) != sizeof count) {
                return;
            }
            notifier_->setEnabled(false);
            Finish(window);
        });
        try {
            thread_ = std::thread([this] { Load(); });
        } catch (const std::system_error&) {
            // Without a loader the lists simply stay as they are.
            finished_ = true;
        }
    }

    // Aborts a load still at work, its request in flight included, and waits for the thread.
    ~CatalogueLoaderThread() {
        abort_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        notifier_.reset();
        if (wake_ >= 0) {
            ::close(wake_);
        }
    }

    CatalogueLoaderThread(const CatalogueLoaderThread&) = delete;
    CatalogueLoaderThread& operator=(const CatalogueLoaderThread&) = delete;

    // Window thread: the load has ended and its final step has run (or it never started).
    bool Finished() const { return finished_; }

  private:
    // The loader thread.
    void Load() {
        server_ = EnsureLocalServer(&abort_);
        ReportLocalServer(server_);
        if (server_.state == LocalServerState::Cancelled) {
            return;
        }
        LoadCatalogues(
            [this](const CatalogueLoadResult& result) {
                result_ = result;
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            },
            &abort_, kind_ == Kind::Reload ? &records_ : nullptr);
    }

    // The window thread, once the loader has handed over.
    void Finish(MainWindow& window) {
        finished_ = true;
        if (kind_ == Kind::StartUp) {
            FillSpeakerList(window, 1);
            FillBackgroundTrackList(window, 1);
        } else {
            SpeakerCatalogue().Replace(
                MergeReloadedCatalogue(SpeakerCatalogue().Snapshot(), records_.speakers,
                                       result_.speakers.fetched, 1, kSpeakerCategories));
            BackgroundCatalogue().Replace(
                MergeReloadedCatalogue(BackgroundCatalogue().Snapshot(), records_.tracks,
                                       result_.tracks.fetched, 1, kBackgroundLists));
            RefillListsKeepingSelections(window);
        }
        // A synthesis under way keeps its own caption.
        if (PlayJobRunning()) {
            return;
        }
        std::string caption = server_.state == LocalServerState::Failed
                                  ? LocalServerFailureCaption(server_)
                                  : CatalogueFailureCaption(result_);
        if (caption.empty() && kind_ == Kind::Reload) {
            caption = "列表已更新";
        }
        if (!caption.empty()) {
            SetStatusCaption(window, caption);
        }
    }

    const Kind kind_;
    std::atomic<bool> abort_{false};
    const int wake_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Written by the loader thread before it hands over, read by the window thread after.
    LocalServerOutcome server_;
    CatalogueLoadResult result_;
    CatalogueRecords records_;
    bool finished_ = false;  // window thread only
    std::thread thread_;
};

std::unique_ptr<CatalogueLoaderThread>& Loader() {
    static std::unique_ptr<CatalogueLoaderThread> loader;
    return loader;
}

ExchangeThreadStarter& InstalledThreadStarter() {
    static ExchangeThreadStarter starter;
    return starter;
}

}  // namespace

void ReportLocalServer(const LocalServerOutcome& outcome) {
    if (const std::string said = DescribeLocalServerOutcome(outcome); !said.empty()) {
        std::cerr << "dubdesk: " << said << std::endl;
    }
}

void SetApplicationIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("dubdesk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DUBDESK_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

bool InstallChineseQtTranslations() {
    // Numbers, dates and sizes in the file dialog follow the same language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    static QTranslator translator;
    if (!translator.isEmpty()) {
        return true;
    }
    return translator.load(QStringLiteral("qtbase_zh_CN"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
           QCoreApplication::installTranslator(&translator);
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(kDesktopId),
                     QSize(size, size));
    }
    return icon;
}

std::string SaveDialogStartFolder(const std::optional<std::string>& savedFolder) {
    return savedFolder && FolderExists(*savedFolder) ? *savedFolder : DefaultSaveFolder();
}

void InitGlobals() {
    SpeakerCatalogue().Clear();
    BackgroundCatalogue().Clear();
}

std::string WorkingFolder() {
    return CacheFolder() + "/temporary";
}

bool FolderExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool CreateFolderPath(const std::string& path) {
    std::string folder = path;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && FolderExists(folder);
}

void OnMainWindowCreated(MainWindow& window) {
    const std::string folder = WorkingFolder();
    if (!FolderExists(folder)) {
        CreateFolderPath(folder);
    }

    Loader() =
        std::make_unique<CatalogueLoaderThread>(window, CatalogueLoaderThread::Kind::StartUp);
}

void OnCatalogueReloadRequested(MainWindow& window) {
    std::unique_ptr<CatalogueLoaderThread>& loader = Loader();
    if (loader && !loader->Finished()) {
        return;  // a load is under way; its end fills the lists
    }
    loader.reset();
    if (!PlayJobRunning()) {
        SetStatusCaption(window, "正在重新获取列表，请稍候...");
    }
    loader = std::make_unique<CatalogueLoaderThread>(window, CatalogueLoaderThread::Kind::Reload);
}

void ReleaseGlobals() {
    Loader().reset();
    SpeakerCatalogue().Clear();
    BackgroundCatalogue().Clear();
    CurrentPlaybackAlias.clear();
}

namespace {

// The window thread's wait under way; only the window thread touches it.
QEventLoop* windowWait = nullptr;

}  // namespace

void WaitWithWindowEvents(int milliseconds) {
    // A nested event loop sleeps until the timer or an event wakes it; it ends early when the
    // application is quitting or the job is abandoned.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    QEventLoop* const outer = std::exchange(windowWait, &loop);
    loop.exec();
    windowWait = outer;
}

void InterruptWindowWait() {
    if (windowWait != nullptr) {
        windowWait->quit();
    }
}

ExchangeThreadStarter SetExchangeThreadStarter(ExchangeThreadStarter starter) {
    return std::exchange(InstalledThreadStarter(), std::move(starter));
}

HttpError RunExchangeBesideWindowEvents(const std::function<void()>& exchange) {
    QEventLoop loop;
    std::atomic<bool> finished{false};
    const std::function<void()> work = [&] {
        exchange();
        finished = true;
        // Queued to the window thread: delivered by the loop below, which outlives the worker.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    std::thread worker;
    // Called from a slot: an exception here would end the program (Qt lets none through).
    try {
        const ExchangeThreadStarter& starter = InstalledThreadStarter();
        worker = starter ? starter(work) : std::thread(work);
    } catch (const std::system_error& error) {
        return {
            .kind = HttpError::Kind::CreateFailed,
            .message = std::string("no thread could be started for the exchange: ") + error.what()};
    }
    // The application quitting ends every loop of the thread; the exchange still has to end
    // before its variables go away (an abandoned one is aborted within milliseconds).
    while (!finished) {
        loop.exec();
    }
    worker.join();
    return {};
}

int RunMainWindow(const std::optional<std::string>& savedFolder) {
    InitGlobals();
    SetWaitFunction(WaitWithWindowEvents);
    SetHttpExchangeRunner(RunExchangeBesideWindowEvents);
    QApplication::setWindowIcon(ApplicationIcon());
    int exitCode = 0;
    {
        MainWindow window;
        window.通用对话框1->SetStartFolder(SaveDialogStartFolder(savedFolder));
        QObject::connect(&window, &MainWindow::voiceTypeSelected, &window,
                         [&window] { OnVoiceTypeSelected(window); });
        QObject::connect(&window, &MainWindow::backgroundTypeSelected, &window,
                         [&window] { OnBackgroundTypeSelected(window); });
        QObject::connect(&window, &MainWindow::catalogueReloadRequested, &window,
                         [&window] { OnCatalogueReloadRequested(window); });
        ConnectPlayCommand(window);
        ConnectAuditionCommand(window);
        ConnectPauseMarkers(window);
        OnMainWindowCreated(window);
        window.show();
        exitCode = QApplication::exec();
        ReleaseGlobals();
        if (const std::string chosen = window.通用对话框1->ChosenFolder(); !chosen.empty()) {
            StoreSaveFolder(chosen);
        }
    }
    SetHttpExchangeRunner({});
    SetWaitFunction({});
    return exitCode;
}
