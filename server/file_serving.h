#pragma once
// The files the server hands out addresses for: background tracks (whose address redirects to
// the file) and the speakers' sample clips and pictures. Answers are plain records; the routing
// puts them on the wire.

#include <string>
#include <string_view>

namespace dubserver {

struct FileAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string location;  // where a redirect points; empty for none
};

// The address of a track: a redirect to its file.
FileAnswer TrackAddressAnswer(int trackId, std::string_view origin);
FileAnswer TrackFileAnswer(int trackId);
// extension: "mp3" for the speaker's sample clip, "svg" for its picture.
FileAnswer SpeakerFileAnswer(int speakerId, std::string_view extension);

}  // namespace dubserver
