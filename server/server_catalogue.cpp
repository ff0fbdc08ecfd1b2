/*
 * Serves the speaker and background-track catalogues: the tables are filtered and cached once per
 * process, and each list request turns them into a JSON success answer whose addresses are built
 * from the request's origin. Speakers() and BackgroundTracks() hold the only copies of the
 * records. FindById, AudioOfTrack and SampleOfSpeaker work on elements of those vectors, and the
 * two audio caches find their slots by an element's position in them. Track audio and speaker
 * samples are rendered and encoded on their first request and kept for the life of the process.
 */
#include "server/server_catalogue.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "protocol/utf8.h"
#include "server/catalogue_tables.h"
#include "server/file_paths.h"
#include "server/json_answer.h"
#include "server/server_mp3.h"

namespace dubserver {
namespace {

constexpr int64_t kCatalogueEpochMs = 1698768000000;  // when the catalogue was "published"
constexpr int64_t kDayMs = 86400000;

// Spreads insert times over 97 days from the epoch: id 101 gives 101 % 97 = 4, so four days after
// it.
int64_t InsertTime(int id) {
    return kCatalogueEpochMs + static_cast<int64_t>(id % 97) * kDayMs;
}

// A count that is the same for an id on every run: id 101 gives 1000 + 799819 % 50000 = 50819.
int SynthesisCount(int id) {
    return 1000 + (id * 7919) % 50000;
}

template <typename Record>
const Record* FindById(const std::vector<Record>& records, int id) {
    const auto found = std::find_if(records.begin(), records.end(),
                                    [id](const Record& record) { return record.id == id; });
    return found == records.end() ? nullptr : &*found;
}

// One value per entry of a fixed table, made on first use and once only, however many requests
// ask for it at the same time.
template <typename Value>
class MadeOnce {
  public:
    // One slot per table entry; Get indexes the slots without a bound check, so index must stay
    // below count.
    explicit MadeOnce(size_t count) : slots_(std::make_unique<Slot[]>(count)) {}

    template <typename Make>
    const Value& Get(size_t index, Make make) {
        Slot& slot = slots_[index];
        // call_once runs make for the first caller only; others asking for the same slot wait
        // until it is done, and a make that throws leaves the slot to be made by the next caller.
        std::call_once(slot.made, [&] { slot.value = make(); });
        return slot.value;
    }

  private:
    struct Slot {
        std::once_flag made;
        Value value;
    };
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace

const std::vector<Speaker>& Speakers() {
    // Built once, on first use, by the thread-safe initialisation of a function-local static, so
    // voices installed after that are not offered.
    static const std::vector<Speaker> offered = [] {
        const InstalledVoices installed = ListInstalledVoices();
        std::vector<Speaker> speakers = SpeakerTable();
        // A speaker stays only when its voice is installed and, if it names a variant, that
        // variant is installed too.
        std::erase_if(speakers, [&](const Speaker& speaker) {
            return !installed.voices.contains(speaker.voice) ||
                   (!speaker.variant.empty() && !installed.variants.contains(speaker.variant));
        });
        return speakers;
    }();
    return offered;
}

const Speaker* FindSpeaker(int id) {
    return FindById(Speakers(), id);
}

std::string VoiceOf(const Speaker& speaker) {
    return speaker.variant.empty() ? speaker.voice : speaker.voice + "+" + speaker.variant;
}

std::string DefaultVoice() {
    // Speaker 101's voice when it survived the filter, else the Mandarin voice on its own.
    const Speaker* first = FindSpeaker(101);
    return first != nullptr ? VoiceOf(*first) : std::string(kMandarinVoice);
}

const std::vector<BackgroundTrack>& BackgroundTracks() {
    static const std::vector<BackgroundTrack> tracks = TrackTable();
    return tracks;
}

const BackgroundTrack* FindBackgroundTrack(int id) {
    return FindById(BackgroundTracks(), id);
}

const TrackAudio& AudioOfTrack(const BackgroundTrack& track) {
    static MadeOnce<TrackAudio> audio(BackgroundTracks().size());
    // The slot is the track's distance from the table's start, so track must be an element of
    // BackgroundTracks() itself, not a copy.
    return audio.Get(static_cast<size_t>(&track - BackgroundTracks().data()), [&] {
        // Both the rendered samples and their MP3 are kept in the slot.
        TrackAudio made{.samples = RenderMusic(track.mood), .mp3 = {}};
        made.mp3 = EncodeMp3(made.samples);
        return made;
    });
}

const std::string& SampleOfSpeaker(const Speaker& speaker) {
    static MadeOnce<std::string> samples(Speakers().size());
    // As with tracks, speaker must be an element of Speakers() itself, since its slot is its
    // distance from the vector's start.
    return samples.Get(static_cast<size_t>(&speaker - Speakers().data()), [&] {
        const Samples spoken = SynthesizeSpeech(speaker.sampleText, {.voice = VoiceOf(speaker)});
        // A sample text that synthesises to nothing gets an empty string, cached like any other
        // result.
        return spoken.empty() ? std::string() : EncodeMp3(spoken);
    });
}

std::string PictureOfSpeaker(const Speaker& speaker) {
    // The first character of the name, whatever its UTF-8 length.
    const size_t length = speaker.name.empty() ? 0 : NextUtf8Character(speaker.name, 0).length;
    // A hue per speaker: id 101 gives 4747 % 360 = 67.
    const int hue = (speaker.id * 47) % 360;
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\">"
           "<circle cx=\"48\" cy=\"48\" r=\"46\" fill=\"hsl(" +
           std::to_string(hue) +
           ",55%,55%)\"/><text x=\"48\" y=\"63\" font-size=\"44\" text-anchor=\"middle\" "
           "fill=\"#fff\">" +
           speaker.name.substr(0, length) + "</text></svg>";
}

std::string TrackAddress(std::string_view origin, int trackId) {
    return std::string(origin) + kTrackPath + std::to_string(trackId);
}

std::string TrackFileAddress(std::string_view origin, int trackId) {
    return std::string(origin) + kTrackFilesPath + std::to_string(trackId) + ".mp3";
}

std::string SpeakerListAnswer(int category, std::string_view origin) {
    Json list = Json::array();
    // riSort counts from 1 within the requested category, in table order.
    int sort = 0;
    for (const Speaker& speaker : Speakers()) {
        if (std::find(speaker.categories.begin(), speaker.categories.end(), category) ==
            speaker.categories.end()) {
            continue;
        }
        const std::string files =
            std::string(origin) + kSpeakerFilesPath + std::to_string(speaker.id);
        // The client cuts riSyncount and riInserttime up to the next comma: neither may be the
        // object's last member.
        list.push_back(Json{{"riId", speaker.id},
                            {"riName", speaker.name},
                            {"riPicurl", files + ".svg"},
                            {"riVoxurl", files + ".mp3"},
                            {"riParam", VoiceOf(speaker)},
                            {"riSyncount", SynthesisCount(speaker.id)},
                            {"riInserttime", InsertTime(speaker.id)},
                            {"riSort", ++sort}});
    }
    return Dump(Success(std::move(list)));
}

std::string TrackListAnswer(int category, std::string_view origin) {
    Json list = Json::array();
    for (const BackgroundTrack& track : BackgroundTracks()) {
        // Category 0 holds the custom tracks, which only CustomTrackListAnswer lists, so a request
        // for category 0 gets an empty list.
        if (category == 0 || track.category != category) {
            continue;
        }
        // biInserttime is cut up to the object's closing brace: it must come last.
        list.push_back(Json{{"biId", track.id},
                            {"biName", track.name},
                            {"biVoxurl", TrackAddress(origin, track.id)},
                            {"biSyncount", SynthesisCount(track.id)},
                            {"biInserttime", InsertTime(track.id)}});
    }
    return Dump(Success(std::move(list)));
}

std::string CustomTrackListAnswer(int page, int pageCount, std::string_view origin) {
    std::vector<const BackgroundTrack*> custom;
    for (const BackgroundTrack& track : BackgroundTracks()) {
        if (track.category == 0) {
            custom.push_back(&track);
        }
    }
    // A page or page size below 1 is taken as 1.
    page = std::max(page, 1);
    pageCount = std::max(pageCount, 1);
    Json list = Json::array();
    // Page 2 with 10 per page starts at entry 10 and stops before entry 20; a page past the end
    // gives an empty list while total still counts every custom track.
    const size_t first = static_cast<size_t>(page - 1) * static_cast<size_t>(pageCount);
    for (size_t i = first; i < custom.size() && i < first + static_cast<size_t>(pageCount); ++i) {
        // "id" first (the client takes the first key ending in id), insertTime last.
        list.push_back(Json{{"id", custom[i]->id},
                            {"bgVoxName", custom[i]->name},
                            {"bgVoxUrl", TrackAddress(origin, custom[i]->id)},
                            {"insertTime", InsertTime(custom[i]->id)}});
    }
    return Dump(Success(Json{{"total", custom.size()},
                             {"page", page},
                             {"pageCount", pageCount},
                             {"list", std::move(list)}}));
}

}  // namespace dubserver
