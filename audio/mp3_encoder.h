#pragma once
// MP3 encoding with libmp3lame, one piece of sound after another: the local server's answers and
// test clips are encoded through it, and so is a long MP3 joined from many clips and streamed to
// its file as it is made.
//
// Constant bitrate, no ID3 tag. The first frame carries the encoder's Info tag with the delay,
// the padding and the frame count, so a gapless decoder gets back exactly the frames given and
// knows the length without reading the whole stream. The tag is complete only once everything
// is encoded, so its frame is written first as a placeholder and written again at the end: the
// sink must be able to go back to the stream's start.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct Mp3Settings {
    int sampleRate = 0;
    int channels = 1;  // 1 or 2
    int kbps = 64;
    // 0 (best) to 9 (fastest); absent: the encoder's default.
    std::optional<int> quality;
};

// Where the encoded bytes go. Each returns false when the bytes could not be written.
struct Mp3Sink {
    // Bytes after those written so far.
    std::function<bool(std::string_view bytes)> append;
    // Bytes over the start of the stream (the completed tag frame, over its placeholder).
    std::function<bool(std::string_view bytes)> overwriteStart;
};

// Appends to *mp3, which outlives the sink.
Mp3Sink StringMp3Sink(std::string* mp3);
// Writes to the open file descriptor fd (not owned), whose current offset is the stream's
// start; fd must be seekable for the tag to be completed.
Mp3Sink FileMp3Sink(int fd);

struct LameDeleter {
    void operator()(struct lame_global_struct* flags) const;
};

class Mp3Encoder {
  public:
    // Nothing when the encoder refuses the settings.
    static std::optional<Mp3Encoder> Open(const Mp3Settings& settings, Mp3Sink sink);

    // Encodes interleaved 16-bit frames (a multiple of the channel count); false when the
    // encoder or the sink failed, after which the stream is unusable.
    bool Write(std::span<const std::int16_t> interleaved);
    // Encodes what the encoder still holds and completes the tag over the first frame; false
    // on a failure. Nothing is written after it.
    bool Finish();

  private:
    Mp3Encoder(std::unique_ptr<struct lame_global_struct, LameDeleter> lame, int channels,
               Mp3Sink sink);
    // Hands the first written bytes of the buffer to the sink; below 0 the encoder failed.
    bool Append(int written);

    std::unique_ptr<struct lame_global_struct, LameDeleter> lame_;
    int channels_;
    Mp3Sink sink_;
    std::string buffer_;
    long long written_ = 0;  // bytes handed to the sink
    bool ended_ = false;     // failed or finished: nothing more is written
};

// The whole stream of interleaved 16-bit frames at once; empty when the encoder refuses the
// settings. A bitrate whose frames are too small for the tag gives a stream without one.
std::string EncodeInterleavedMp3(std::span<const std::int16_t> interleaved,
                                 const Mp3Settings& settings);
