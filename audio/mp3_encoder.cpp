/*
 * Drives libmp3lame at constant bitrate into a sink of two callbacks. Open configures the encoder,
 * and Write feeds frames in chunks of at most kChunkFrames. Finish flushes, then writes the
 * completed Info tag frame over the placeholder at the stream's start. Any encoder or sink failure
 * sets ended_, after which Write and Finish write nothing more. The string sink overwrites the
 * front of the string; the file sink remembers its starting offset and rewrites there with pwrite.
 */
#include "audio/mp3_encoder.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Frames per call into the encoder, which keeps its output buffer small whatever is written.
constexpr std::size_t kChunkFrames = 8192;
// Worst case per the encoder's documentation: 1.25 bytes per frame plus 7200.
constexpr std::size_t kBufferBytes = kChunkFrames * 5 / 4 + 7200;

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        // pwrite leaves the descriptor's offset alone, so later appends continue at the end.
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

}  // namespace

Mp3Sink StringMp3Sink(std::string* mp3) {
    return {.append =
                [mp3](std::string_view bytes) {
                    mp3->append(bytes);
                    return true;
                },
            .overwriteStart =
                [mp3](std::string_view bytes) {
                    // The tag may only overwrite bytes already in the string, never extend it.
                    if (bytes.size() > mp3->size()) {
                        return false;
                    }
                    std::copy(bytes.begin(), bytes.end(), mp3->begin());
                    return true;
                }};
}

Mp3Sink FileMp3Sink(int fd) {
    // The offset is taken when the sink is made; on a descriptor that cannot seek, lseek gives -1
    // and overwriteStart then fails.
    const off_t start = lseek(fd, 0, SEEK_CUR);
    return {.append = [fd](std::string_view bytes) { return WriteAll(fd, bytes); },
            .overwriteStart =
                [fd, start](std::string_view bytes) {
                    return start >= 0 && WriteAllAt(fd, bytes, start);
                }};
}

void LameDeleter::operator()(lame_global_flags* flags) const {
    lame_close(flags);
}

std::optional<Mp3Encoder> Mp3Encoder::Open(const Mp3Settings& settings, Mp3Sink sink) {
    if ((settings.channels != 1 && settings.channels != 2) || settings.sampleRate <= 0) {
        return std::nullopt;
    }
    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        return std::nullopt;
    }
    lame_set_in_samplerate(lame.get(), settings.sampleRate);
    lame_set_out_samplerate(lame.get(), settings.sampleRate);
    lame_set_num_channels(lame.get(), settings.channels);
    lame_set_mode(lame.get(), settings.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(lame.get(), settings.kbps);
    if (settings.quality) {
        lame_set_quality(lame.get(), *settings.quality);
    }
    // Makes the encoder reserve the first frame for the Info tag that Finish completes.
    lame_set_bWriteVbrTag(lame.get(), 1);
    // Without an automatic ID3 tag the stream starts with the tag frame, which is where
    // overwriteStart writes.
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) {
        return std::nullopt;
    }
    return Mp3Encoder(std::move(lame), settings.channels, std::move(sink));
}

Mp3Encoder::Mp3Encoder(std::unique_ptr<lame_global_flags, LameDeleter> lame, int channels,
                       Mp3Sink sink)
    : lame_(std::move(lame)),
      channels_(channels),
      sink_(std::move(sink)),
      buffer_(kBufferBytes, 0) {}

bool Mp3Encoder::Append(int written) {
    if (written == 0) {
        return true;  // the encoder holds the samples back for its next frame
    }
    if (written < 0 ||
        !sink_.append(std::string_view(buffer_.data(), static_cast<std::size_t>(written)))) {
        // Failure is sticky: written_ stays unchanged and later calls stop.
        ended_ = true;
        return false;
    }
    written_ += written;
    return true;
}

bool Mp3Encoder::Write(std::span<const std::int16_t> interleaved) {
    const auto channels = static_cast<std::size_t>(channels_);
    // Samples past the last whole frame are ignored: 5 stereo samples make 2 frames.
    const std::size_t frames = interleaved.size() / channels;
    auto* out = reinterpret_cast<unsigned char*>(buffer_.data());
    const int outSize = static_cast<int>(buffer_.size());
    // 20000 frames go in chunks of 8192, 8192 and 3616, keeping each call's output within the
    // 17440-byte buffer.
    for (std::size_t start = 0; start < frames && !ended_; start += kChunkFrames) {
        const int count = static_cast<int>(std::min(kChunkFrames, frames - start));
        // The encoder takes its input as writable, but does not write to it.
        auto* pcm = const_cast<std::int16_t*>(interleaved.data() + start * channels);
        // The loop condition reads Append's result back through ended_.
        Append(channels == 1
                   ? lame_encode_buffer(lame_.get(), pcm, nullptr, count, out, outSize)
                   : lame_encode_buffer_interleaved(lame_.get(), pcm, count, out, outSize));
    }
    return !ended_;
}

bool Mp3Encoder::Finish() {
    auto* out = reinterpret_cast<unsigned char*>(buffer_.data());
    // A second Finish, or one after a failure, returns false.
    if (ended_ || !Append(lame_encode_flush(lame_.get(), out, static_cast<int>(buffer_.size())))) {
        return false;
    }
    ended_ = true;
    // The encoder reserved the first frame for the tag; it is complete only now.
    const std::size_t tagSize = lame_get_lametag_frame(lame_.get(), out, buffer_.size());
    // A tag longer than the bytes written would not fit over the start.
    if (tagSize == 0 || tagSize > buffer_.size() || static_cast<long long>(tagSize) > written_) {
        return true;  // frames too small to hold a tag: the stream has none
    }
    return sink_.overwriteStart(std::string_view(buffer_.data(), tagSize));
}

std::string EncodeInterleavedMp3(std::span<const std::int16_t> interleaved,
                                 const Mp3Settings& settings) {
    std::string mp3;
    std::optional<Mp3Encoder> encoder = Mp3Encoder::Open(settings, StringMp3Sink(&mp3));
    // Any failure gives an empty string, even after bytes were written.
    if (!encoder || !encoder->Write(interleaved) || !encoder->Finish()) {
        return {};
    }
    return mp3;
}
