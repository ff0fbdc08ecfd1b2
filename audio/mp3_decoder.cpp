#include "audio/mp3_decoder.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

// Bytes in memory seen by the decoder as a seekable file: its own copy, or the caller's bytes
// while they are only measured.
struct MemoryMp3 {
    std::string owned;
    const std::string* bytes = nullptr;  // owned, or the caller's
    off_t position = 0;
};

void MemoryMp3Deleter::operator()(MemoryMp3* memory) const {
    std::default_delete<MemoryMp3>()(memory);
}

namespace {

// Reads count bytes of the stream from offset on (fewer at its end).
using ReadAt = std::function<std::string(long long offset, std::size_t count)>;

ReadAt BytesReader(const std::string& bytes) {
    return [&bytes](long long offset, std::size_t count) {
        return offset < 0 || static_cast<std::size_t>(offset) > bytes.size()
                   ? std::string()
                   : bytes.substr(static_cast<std::size_t>(offset), count);
    };
}

// Reads from file, wherever the decoder left it.
ReadAt FileReader(std::ifstream& file) {
    return [&file](long long offset, std::size_t count) {
        std::string bytes(count, '\0');
        file.clear();
        file.seekg(offset);
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        return bytes;
    };
}

// What the info tag (Xing/Info) in the stream's first frame says about the whole stream.
struct InfoTag {
    long long frames = 0;  // MPEG frames after the tag's own
    long long bytes = 0;   // the MPEG stream's size, the tag's frame included
};

std::uint32_t BigEndian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (const char byte : bytes.substr(0, 4)) {
        value = value << 8 | static_cast<unsigned char>(byte);
    }
    return value;
}

// Header, CRC, the largest side information, then "Xing"/"Info", flags, frames and bytes.
constexpr std::size_t kInfoTagReach = 4 + 2 + 32 + 16;

// The tag in the Layer III frame that starts frame; nothing without one holding both counts.
std::optional<InfoTag> ReadInfoTag(std::string_view frame) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
    if (frame.size() < 4 || byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const int version = (byte(1) >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5, 1: reserved
    const int layer = (byte(1) >> 1) & 3;    // 1: Layer III
    if (version == 1 || layer != 1) {
        return std::nullopt;
    }
    const bool mono = (byte(3) >> 6) == 3;
    const std::size_t sideInformation = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const bool crc = (byte(1) & 1) == 0;
    const std::string_view tag =
        frame.substr(std::min(frame.size(), 4 + (crc ? 2 : 0) + sideInformation));
    if (tag.size() < 16 || !(tag.starts_with("Xing") || tag.starts_with("Info"))) {
        return std::nullopt;
    }
    const std::uint32_t flags = BigEndian32(tag.substr(4));
    constexpr std::uint32_t kFrames = 1;
    constexpr std::uint32_t kBytes = 2;
    if ((flags & (kFrames | kBytes)) != (kFrames | kBytes)) {
        return std::nullopt;
    }
    return InfoTag{.frames = BigEndian32(tag.substr(8)), .bytes = BigEndian32(tag.substr(12))};
}

// Where the MPEG stream lies in a file of size bytes: after an ID3v2 tag, before an ID3v1 tag.
struct MpegSpan {
    long long start = 0;
    long long end = 0;
};

MpegSpan FindMpegSpan(const ReadAt& read, long long size) {
    MpegSpan span{.start = 0, .end = size};
    const std::string id3v2 = read(0, 10);
    if (id3v2.size() == 10 && id3v2.starts_with("ID3")) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(id3v2[i]); };
        // Four bytes of seven bits each; a footer of ten bytes when flag 0x10 says so.
        span.start = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9)) +
                     ((byte(5) & 0x10) != 0 ? 10 : 0);
    }
    if (span.end - span.start >= 128 && read(span.end - 128, 3) == "TAG") {
        span.end -= 128;  // ID3v1
    }
    return span;
}

// Whether the length the decoder took from the stream's info tag can be believed: the tag
// names as many bytes as the stream holds between its ID3 tags (a cut download holds fewer, a
// tag from another file or data appended after the end rarely exactly as many), and the decoder
// counts the tag's frames. A frame count that lies while the byte count holds goes unnoticed;
// catching that would take the scan this saves.
bool InfoTagFitsStream(mpg123_handle* decoder, const ReadAt& read, long long size) {
    const MpegSpan span = FindMpegSpan(read, size);
    const std::optional<InfoTag> tag = ReadInfoTag(read(span.start, kInfoTagReach));
    return tag && tag->bytes == span.end - span.start && mpg123_framelength(decoder) == tag->frames;
}

// Reads the format and the exact length of the stream just opened in decoder.
std::optional<OpenedMp3> ReadFormatAndLength(Mpg123Handle decoder, const ReadAt& read,
                                             long long size) {
    OpenedMp3 mp3;
    int encoding = 0;
    // The format is known only once a frame has been read: no frame, no audio.
    if (mpg123_getformat(decoder.get(), &mp3.sampleRate, &mp3.channels, &encoding) != MPG123_OK ||
        mp3.sampleRate <= 0) {
        return std::nullopt;
    }
    // The scan counts every frame and comes back to the first sample.
    if (!InfoTagFitsStream(decoder.get(), read, size) && mpg123_scan(decoder.get()) != MPG123_OK) {
        return std::nullopt;
    }
    const off_t samples = mpg123_length(decoder.get());
    if (samples < 0) {
        return std::nullopt;
    }
    mp3.samples = samples;
    mp3.decoder = std::move(decoder);
    return mp3;
}

mpg123_ssize_t ReadMemory(void* handle, void* buffer, size_t count) {
    auto* file = static_cast<MemoryMp3*>(handle);
    const auto size = static_cast<off_t>(file->bytes->size());
    const size_t available = static_cast<size_t>(std::max<off_t>(size - file->position, 0));
    const size_t taken = std::min(count, available);
    std::memcpy(buffer, file->bytes->data() + file->position, taken);
    file->position += static_cast<off_t>(taken);
    return static_cast<mpg123_ssize_t>(taken);
}

off_t SeekMemory(void* handle, off_t offset, int whence) {
    auto* file = static_cast<MemoryMp3*>(handle);
    const off_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? file->position
                                            : static_cast<off_t>(file->bytes->size());
    const off_t target = base + offset;
    if (target < 0 || target > static_cast<off_t>(file->bytes->size())) {
        return -1;
    }
    file->position = target;
    return target;
}

// Opens the bytes behind memory, which must outlive the decoder.
std::optional<OpenedMp3> OpenMemory(MemoryMp3* memory) {
    Mpg123Handle decoder = NewMp3Decoder();
    if (!decoder ||
        mpg123_replace_reader_handle(decoder.get(), ReadMemory, SeekMemory, nullptr) != MPG123_OK ||
        mpg123_open_handle(decoder.get(), memory) != MPG123_OK) {
        return std::nullopt;
    }
    return ReadFormatAndLength(std::move(decoder), BytesReader(*memory->bytes),
                               static_cast<long long>(memory->bytes->size()));
}

// The audio frames the stream holds, counted by a decoder told to take the info tag for a frame
// like any other (the decoder that believed the tag counts what the tag says); -1 when open
// fails.
long long CountFrames(const std::function<bool(mpg123_handle*)>& open) {
    Mpg123Handle decoder = NewMp3Decoder();
    if (!decoder ||
        mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0) != MPG123_OK ||
        !open(decoder.get()) || mpg123_scan(decoder.get()) != MPG123_OK) {
        return -1;
    }
    return mpg123_framelength(decoder.get()) - 1;
}

// Opens the file at path, which file has open at its end; file must outlive the call.
std::optional<OpenedMp3> OpenFile(const std::string& path, std::ifstream& file) {
    Mpg123Handle decoder = NewMp3Decoder();
    if (!decoder || !file || mpg123_open(decoder.get(), path.c_str()) != MPG123_OK) {
        return std::nullopt;
    }
    return ReadFormatAndLength(std::move(decoder), FileReader(file), file.tellg());
}

// What the stream just opened (or not) turns out to be: audio, or less of it than its info tag
// names.
// countFrames gives the frames the stream really holds.
Mp3Check Check(const std::optional<OpenedMp3>& mp3, const ReadAt& read, long long size,
               const std::function<long long()>& countFrames) {
    Mp3Check check{.bytes = size};
    if (!mp3 || mp3->samples <= 0) {
        return check;
    }
    const MpegSpan span = FindMpegSpan(read, size);
    if (const std::optional<InfoTag> tag = ReadInfoTag(read(span.start, kInfoTagReach))) {
        if (tag->bytes > span.end - span.start) {
            check.verdict = Mp3Check::Verdict::Incomplete;
            check.expectedBytes = span.start + tag->bytes;
            return check;
        }
        // All the bytes, but not all the frames: something else stands where audio should.
        if (tag->frames > countFrames()) {
            check.verdict = Mp3Check::Verdict::Incomplete;
            return check;
        }
    }
    check.verdict = Mp3Check::Verdict::Audio;
    check.lengthMs = SamplesToMilliseconds(mp3->samples, mp3->sampleRate);
    return check;
}

}  // namespace

Mpg123Handle NewMp3Decoder() {
    int error = MPG123_OK;
    Mpg123Handle decoder(mpg123_new(nullptr, &error));
    if (!decoder) {
        return nullptr;
    }
    // ADD keeps the default flags, gapless decoding among them.
    mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(decoder.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(decoder.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return decoder;
}

std::optional<OpenedMp3> OpenMp3File(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return OpenFile(path, file);
}

std::optional<OpenedMp3> OpenMp3Bytes(std::string bytes) {
    std::unique_ptr<MemoryMp3, MemoryMp3Deleter> memory(std::make_unique<MemoryMp3>().release());
    memory->owned = std::move(bytes);
    memory->bytes = &memory->owned;
    std::optional<OpenedMp3> mp3 = OpenMemory(memory.get());
    if (mp3) {
        mp3->memory = std::move(memory);
    }
    return mp3;
}

std::size_t ReadMp3Samples(OpenedMp3& mp3, std::span<std::int16_t> out) {
    while (!out.empty()) {
        size_t done = 0;
        const int result = mpg123_read(mp3.decoder.get(), out.data(), out.size_bytes(), &done);
        if (done > 0) {
            return done / sizeof(std::int16_t);
        }
        // A new format announces itself once without samples; anything else ends the stream.
        if (result != MPG123_NEW_FORMAT) {
            break;
        }
    }
    return 0;
}

long long SamplesToMilliseconds(long long samples, long sampleRate) {
    return sampleRate > 0 ? samples * 1000 / sampleRate : 0;
}

std::optional<long long> Mp3BytesLengthMs(const std::string& bytes) {
    MemoryMp3 memory{.owned = {}, .bytes = &bytes, .position = 0};
    const std::optional<OpenedMp3> mp3 = OpenMemory(&memory);
    if (!mp3 || mp3->samples <= 0) {
        return std::nullopt;
    }
    return SamplesToMilliseconds(mp3->samples, mp3->sampleRate);
}

Mp3Check CheckMp3Bytes(const std::string& bytes) {
    MemoryMp3 memory{.owned = {}, .bytes = &bytes, .position = 0};
    return Check(
        OpenMemory(&memory), BytesReader(bytes), static_cast<long long>(bytes.size()), [&] {
            MemoryMp3 again{.owned = {}, .bytes = &bytes, .position = 0};
            return CountFrames([&](mpg123_handle* decoder) {
                return mpg123_replace_reader_handle(decoder, ReadMemory, SeekMemory, nullptr) ==
                           MPG123_OK &&
                       mpg123_open_handle(decoder, &again) == MPG123_OK;
            });
        });
}

Mp3Check CheckMp3File(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const long long size = file ? static_cast<long long>(file.tellg()) : 0;
    const std::optional<OpenedMp3> mp3 = OpenFile(path, file);
    return Check(mp3, FileReader(file), size, [&] {
        return CountFrames([&](mpg123_handle* decoder) {
            return mpg123_open(decoder, path.c_str()) == MPG123_OK;
        });
    });
}
