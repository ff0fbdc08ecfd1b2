#pragma once
// The one way MP3 is opened for decoding: libmpg123, quiet, gapless, signed 16-bit samples at
// any rate it knows, mono or stereo. The player decodes files through it, downloads are checked
// through it before they count as audio, and clips to be joined are read through it in pieces.
//
// The exact length (in samples, after the encoder's delay and padding are trimmed) comes from
// the stream's info tag when the tag fits the stream, so a long clip opens at once; a stream
// without a tag, or whose tag does not fit (a truncated download, a tag copied from another
// file, data appended after the end), is scanned frame by frame. Either way the length is the
// number of samples that decoding gives.

#include <mpg123.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// A decoder set up as above, nothing opened yet; null when the library could not make one.
Mpg123Handle NewMp3Decoder();

// Bytes in memory that a decoder reads as a seekable file.
struct MemoryMp3;
struct MemoryMp3Deleter {
    void operator()(MemoryMp3* memory) const;
};

// An MP3 open for decoding from its first sample, with its format and exact length.
struct OpenedMp3 {
    // The bytes decoded when opened from memory; declared first so that it outlives decoder.
    std::unique_ptr<MemoryMp3, MemoryMp3Deleter> memory;
    Mpg123Handle decoder;
    long sampleRate = 0;
    int channels = 0;
    long long samples = 0;  // per channel
};

// Opens the MP3 file at path; nothing when it cannot be read or no frame decodes.
std::optional<OpenedMp3> OpenMp3File(const std::string& path);
// Opens the MP3 held in bytes, which it keeps; nothing when no frame decodes.
std::optional<OpenedMp3> OpenMp3Bytes(std::string bytes);

// Decodes the next samples into out, interleaved by channel; how many it wrote, 0 at the end
// of the stream (or where it cannot be decoded further). A size of out that is a multiple of
// the channel count gives whole frames.
std::size_t ReadMp3Samples(OpenedMp3& mp3, std::span<std::int16_t> out);

// The length in milliseconds of samples (per channel) at the rate, rounded down: the player, the
// download check and the command line all report a clip's length through this one rounding.
long long SamplesToMilliseconds(long long samples, long sampleRate);

// The exact length in milliseconds of the MP3 held in bytes; nothing when no frame decodes (an
// error page, a JSON answer, random bytes) or none holds a sample.
std::optional<long long> Mp3BytesLengthMs(const std::string& bytes);

// What downloaded bytes turn out to be: audio, no audio at all, or audio cut short (its info
// tag names more bytes or more frames than the stream holds: a download that ended early).
struct Mp3Check {
    enum class Verdict { NotAudio, Incomplete, Audio };
    Verdict verdict = Verdict::NotAudio;
    long long lengthMs = 0;        // with Audio
    long long bytes = 0;           // the bytes looked at
    long long expectedBytes = -1;  // with Incomplete: the file's size by its info tag; -1 when
                                   // the bytes are all there but frames are missing
};
Mp3Check CheckMp3Bytes(const std::string& bytes);
// Reads the file from disk as it goes: a file of any size is checked in little memory.
Mp3Check CheckMp3File(const std::string& path);
