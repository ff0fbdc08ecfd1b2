#include "app/play_command.h"

#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <optional>
#include <string>
#include <utility>

#include "app/startup.h"
#include "app/window_task.h"
#include "client/atomic_file.h"
#include "client/audio_file.h"
#include "client/failure_reason.h"
#include "client/job_download.h"
#include "client/level_settings.h"
#include "client/local_server.h"
#include "client/script_text.h"
#include "playback/audio_player.h"
#include "service/catalogue.h"
#include "service/synthesis_job.h"
#include "window/main_window.h"

namespace {

bool AskWithMessageBox(MainWindow& window, const std::string& path) {
    const QString text = QStringLiteral(u"%1 已存在。\n要替换它吗？")
                             .arg(QFile::decodeName(QByteArray::fromStdString(path)));
    return QMessageBox::question(&window, QStringLiteral(u"确认另存为"), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

ReplaceQuestion& InstalledReplaceQuestion() {
    static ReplaceQuestion question;
    return question;
}

bool AskReplace(MainWindow& window, const std::string& path) {
    const ReplaceQuestion& installed = InstalledReplaceQuestion();
    return installed ? installed(window, path) : AskWithMessageBox(window, path);
}

SynthesisParameters ReadSettings(const MainWindow& window) {
    SynthesisParameters parameters;
    parameters.speed = SpeedSetting(ReadSelectedIndex(window.组合框_即时广播_语速));
    parameters.readerVolume = VolumeSetting(ReadSelectedIndex(window.组合框_即时广播_语音));
    parameters.backgroundVolume = VolumeSetting(ReadSelectedIndex(window.组合框_即时广播_背音));
    parameters.pitch = PitchSetting(ReadSelectedIndex(window.组合框_即时广播_语调));

    const QComboBox* speakers = window.组合框_即时广播_发音人;
    parameters.readerId = std::to_string(ReadItemValue(speakers, ReadSelectedIndex(speakers)));

    const QComboBox* tracks = window.组合框_即时广播_背景音乐;
    const int track =
        FindBackgroundRecord(std::to_string(ReadItemValue(tracks, ReadSelectedIndex(tracks))));
    if (const std::optional<BackgroundRecord> record =
            track > 0 ? BackgroundCatalogue().At(static_cast<std::size_t>(track)) : std::nullopt) {
        parameters.backgroundPath = record->voxUrl;
        parameters.backgroundId = record->id;
    }

    parameters.content = ReadContent(window);
    return parameters;
}

// The job under way on the window's thread, if any: Stop cancels it.
WindowTaskWatch* runningJob = nullptr;

}  // namespace

void ConnectPlayCommand(MainWindow& window) {
    QObject::connect(&window, &MainWindow::playClicked, &window,
                     [&window] { OnPlayClicked(window); });
    QObject::connect(&window, &MainWindow::stopClicked, &window, [] { OnStopCommand(); });
}

void OnStopCommand() {
    if (runningJob != nullptr) {
        runningJob->Abandon();
    } else {
        OnStopClicked();
    }
}

bool PlayJobRunning() {
    return runningJob != nullptr;
}

void OnPlayClicked(MainWindow& window) {
    const std::string content = ReadContent(window);
    if (content.empty()) {
        return;
    }
    // Pasted text may carry them; they would be sent and spoken as nonsense or refused.
    if (const std::optional<std::size_t> at = FirstControlCharacter(content)) {
        SetStatusCaption(window,
                         "语音合成失败：内容的第" + std::to_string(*at) + "个字符是控制字符");
        return;
    }
    SaveDialog& dialog = *window.通用对话框1;
    dialog.SetFilter("声音文件（*.mp3）|*.mp3");
    if (!dialog.Show()) {
        return;
    }
    const std::string chosen = dialog.FileName();
    const std::string path = Mp3PathFor(chosen);
    // A name that ends in ".mp3" is the one the dialog confirmed replacing; an appended suffix
    // names a file nobody has been asked about.
    const bool exists = PathExists(path);
    if (path != chosen && exists && !AskReplace(window, path)) {
        return;
    }
    EnableControl(window.超级按钮_即时广播_播放, false);
    // Only the file the user agreed to replace may be: one that appears during the job is not.
    SynthesizeAndPlay(window, path, exists ? ExistingFile::Replace : ExistingFile::Keep);
}

void SynthesizeAndPlay(MainWindow& window, const std::string& path, ExistingFile existing) {
    SetStatusCaption(window, "正在合成语音，请稍候...");
    if (!CurrentPlaybackAlias.empty()) {
        CloseClip(CurrentPlaybackAlias);
        CurrentPlaybackAlias.clear();
    }
    SynthesisParameters parameters = ReadSettings(window);

    // The file waits as a hidden temporary from here on: a folder that cannot take it is known
    // before the service is asked for anything.
    PendingFile file(path);
    if (file.Error() != 0) {
        SetStatusCaption(window, WriteFailureCaption(file.Error()));
        EnableControl(window.超级按钮_即时广播_播放, true);
        return;
    }

    WindowTaskWatch watch(window);
    const RunningTask running(runningJob, watch);
    // The local dubbing server may have ended by itself since the window opened.
    const LocalServerOutcome server = EnsureLocalServer(&watch.Abandoned());
    ReportLocalServer(server);
    if (watch.Window() == nullptr) {
        return;
    }
    if (watch.Abandoned() || server.state == LocalServerState::Failed) {
        SetStatusCaption(window,
                         watch.Abandoned() ? "语音合成已取消" : LocalServerFailureCaption(server));
        EnableControl(window.超级按钮_即时广播_播放, true);
        return;
    }
    SynthesisOutcome outcome;
    // The download streams into the file's temporary and is checked there.
    const JobDownload download = SynthesizeIntoFile(
        std::move(parameters), file, {.outcome = &outcome, .cancel = &watch.Abandoned()});
    MainWindow* const alive = watch.Window();
    if (alive == nullptr) {
        return;
    }
    // An abandoned job writes and plays nothing, even when its audio had already come back (Stop
    // handled while the download ended): it was cancelled all the same.
    std::string caption;
    if (watch.Abandoned()) {
        caption = "语音合成已取消";
    } else if (outcome.gaveUp == SynthesisGiveUp::NotStored) {
        caption = WriteFailureCaption(file.Error());
    } else if (!download.audio) {
        caption = FailureCaption(outcome);
    } else if (!file.Commit(existing)) {
        caption = WriteFailureCaption(file.Error());
    } else {
        PlayAsCurrentClip(path);
        caption = "语音合成完毕";
    }
    SetStatusCaption(*alive, caption);
    EnableControl(alive->超级按钮_即时广播_播放, true);
}

int FindBackgroundRecord(const std::string& id) {
    return static_cast<int>(BackgroundCatalogue().PositionOf(id));
}

ReplaceQuestion SetReplaceQuestion(ReplaceQuestion question) {
    return std::exchange(InstalledReplaceQuestion(), std::move(question));
}
