/*
 * Builds plain FileAnswer records for file requests. A track's address answers with a 302 whose
 * location comes from TrackFileAddress, and its file answers with the track's MP3; a speaker's
 * file is either its picture or its sample clip. Each function looks its id up in the catalogue
 * first, so a content getter never sees an unknown id; a miss becomes a 404 with a JSON body.
 */
#include "server/file_serving.h"

#include "server/json_answer.h"
#include "server/server_catalogue.h"

namespace dubserver {
namespace {

// The 404 shows up twice, as the HTTP status and as the code inside the JSON answer.
FileAnswer NotFound(std::string_view message) {
    return {.status = 404,
            .contentType = kJsonType,
            .body = Dump(Answer(404, message)),
            .location = {}};
}

}  // namespace

FileAnswer TrackAddressAnswer(int trackId, std::string_view origin) {
    if (FindBackgroundTrack(trackId) == nullptr) {
        return NotFound("背景音乐不存在");
    }
    return {.status = 302,
            .contentType = {},
            .body = {},
            .location = TrackFileAddress(origin, trackId)};
}

FileAnswer TrackFileAnswer(int trackId) {
    const BackgroundTrack* track = FindBackgroundTrack(trackId);
    if (track == nullptr) {
        return NotFound("文件不存在");
    }
    return {.status = 200,
            .contentType = "audio/mpeg",
            .body = AudioOfTrack(*track).mp3,
            .location = {}};
}

FileAnswer SpeakerFileAnswer(int speakerId, std::string_view extension) {
    const Speaker* speaker = FindSpeaker(speakerId);
    if (speaker == nullptr) {
        return NotFound("文件不存在");
    }
    // Only "svg" selects the picture; every other extension, not just "mp3", is served as the
    // sample clip.
    if (extension == "svg") {
        return {.status = 200,
                .contentType = "image/svg+xml",
                .body = PictureOfSpeaker(*speaker),
                .location = {}};
    }
    const std::string& sample = SampleOfSpeaker(*speaker);
    // A speaker without a sample answers 404 rather than 200 with an empty body.
    if (sample.empty()) {
        return NotFound("文件不存在");  // the voice cannot speak
    }
    return {.status = 200, .contentType = "audio/mpeg", .body = sample, .location = {}};
}

}  // namespace dubserver
