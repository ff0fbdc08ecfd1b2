#include "app/audition_command.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <string>

#include "app/play_command.h"
#include "app/startup.h"
#include "app/window_task.h"
#include "client/failure_reason.h"
#include "client/local_server.h"
#include "client/sample_fetch.h"
#include "playback/audio_player.h"
#include "service/catalogue.h"
#include "window/main_window.h"

namespace {

// The selected entry of a list: its text (GBK) and its sample's address (empty when the
// catalogue lists none).
struct Selection {
    std::string name;
    std::string address;
};

std::optional<Selection> SelectedSpeaker(const MainWindow& window) {
    const QComboBox* list = window.组合框_即时广播_发音人;
    const int index = ReadSelectedIndex(list);
    if (index < 0) {
        return std::nullopt;
    }
    Selection selection{.name = ReadListText(list), .address = {}};
    const std::string id = std::to_string(ReadItemValue(list, index));
    if (const std::optional<SpeakerRecord> record =
            SpeakerCatalogue().At(SpeakerCatalogue().PositionOf(id))) {
        selection.address = record->voxUrl;
    }
    return selection;
}

// "无" (value -1) selects no track.
std::optional<Selection> SelectedTrack(const MainWindow& window) {
    const QComboBox* list = window.组合框_即时广播_背景音乐;
    const int value = ReadItemValue(list, ReadSelectedIndex(list));
    if (value < 0) {
        return std::nullopt;
    }
    Selection selection{.name = ReadListText(list), .address = {}};
    if (const std::optional<BackgroundRecord> record =
            BackgroundCatalogue().At(BackgroundCatalogue().PositionOf(std::to_string(value)))) {
        selection.address = record->voxUrl;
    }
    return selection;
}

// The fetch under way on the window's thread, if any: Stop cancels it.
WindowTaskWatch* runningFetch = nullptr;

// The audition last heard: its caption ends with its sound, by itself or by Stop, unless
// something else (a Play) has taken the caption meanwhile.
struct HeardAudition {
    QPointer<MainWindow> window;
    QString caption;
    int number = 0;  // which audition, so that the end of an earlier one does nothing
};
HeardAudition heard;

void EndAuditionCaption(int number) {
    if (heard.number != number || heard.window == nullptr) {
        return;
    }
    if (heard.window->windowTitle() == heard.caption) {
        SetStatusCaption(*heard.window, "");
    }
    heard.window = nullptr;
}

}  // namespace

void ConnectAuditionCommand(MainWindow& window) {
    QObject::connect(&window, &MainWindow::speakerAuditionRequested, &window,
                     [&window] { OnAuditionRequested(window, AuditionList::Speakers); });
    QObject::connect(&window, &MainWindow::trackAuditionRequested, &window,
                     [&window] { OnAuditionRequested(window, AuditionList::Tracks); });
    QObject::connect(&window, &MainWindow::stopClicked, &window, [] {
        if (runningFetch != nullptr) {
            runningFetch->Abandon();
        } else {
            EndAuditionCaption(heard.number);
        }
    });
}

void OnAuditionRequested(MainWindow& window, AuditionList list) {
    if (runningFetch != nullptr) {
        return;
    }
    if (PlayJobRunning()) {
        SetStatusCaption(window, "正在合成语音，暂不能试听");
        return;
    }
    const bool speakers = list == AuditionList::Speakers;
    const std::optional<Selection> selected =
        speakers ? SelectedSpeaker(window) : SelectedTrack(window);
    if (!selected) {
        SetStatusCaption(window, speakers ? "试听失败：未选择发音人" : "试听失败：未选择背景音乐");
        return;
    }

    SampleOutcome outcome;
    std::string path;
    if (SampleIsCached(selected->address)) {
        path = FetchSample(selected->address, &outcome);
    } else {
        SetStatusCaption(window, "正在获取试听音频，请稍候...");
        // A Play started now would run inside this fetch and be played over when it returns.
        QPushButton* play = window.超级按钮_即时广播_播放;
        const bool playWasEnabled = play->isEnabled();
        EnableControl(play, false);
        WindowTaskWatch watch(window);
        const RunningTask running(runningFetch, watch);
        // The local dubbing server may have ended by itself since the lists were filled.
        const LocalServerOutcome server = IsLocalServerAddress(selected->address)
                                              ? EnsureLocalServer(&watch.Abandoned())
                                              : LocalServerOutcome{};
        ReportLocalServer(server);
        if (server.state != LocalServerState::Failed && !watch.Abandoned()) {
            path = FetchSample(selected->address, &outcome, &watch.Abandoned());
        }
        if (watch.Window() == nullptr) {
            return;
        }
        EnableControl(play, playWasEnabled);
        if (watch.Abandoned()) {
            SetStatusCaption(window, "试听已取消");
            return;
        }
        if (server.state == LocalServerState::Failed) {
            SetStatusCaption(window, LocalServerFailureCaption(server));
            return;
        }
    }
    if (path.empty()) {
        SetStatusCaption(window, AuditionFailureCaption(outcome));
        return;
    }
    PlayAsCurrentClip(path);
    SetStatusCaption(window, "正在试听：" + selected->name);
    const int number = ++heard.number;
    heard.window = &window;
    heard.caption = window.windowTitle();
    // The player tells nobody when a clip ends; the clip's length does.
    const int lengthMs = ActiveMediaPlayer().LengthMs(CurrentPlaybackAlias).value_or(0);
    QTimer::singleShot(lengthMs + kPlaybackTailMs, &window,
                       [number] { EndAuditionCaption(number); });
}
