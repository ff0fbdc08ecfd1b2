/*
 * Turns the argument words of dubdesk synthesize into a SynthesizeCommandLine. ReadOptions asks
 * KindOf whether each name is a flag, takes a value or is unknown. It hands each option to
 * TakeOption and each plain word to a collector, and tables of choices, flags, text options and
 * bounded numbers decide where each value lands. ParseSynthesizeCommandLine then checks the
 * combination in a fixed order: help or version, listing, output refusals, then batch, preview or
 * single synthesis. Each Settle function returns either the finished line or a Refused one
 * carrying the first complaint.
 */
#include "cli/synthesize_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "cli/read_options.h"
#include "client/service_options.h"
#include "production/subtitles.h"
#include "service/list_items.h"
#include "service/service_api.h"
#include "text/code_page.h"

// Narrow literals here are GBK, like the window's item texts; the help reaches the terminal
// through AnsiTextToUtf8.

namespace {

using Action = SynthesizeCommandLine::Action;

// A refusal carries only its action and message; every option keeps its default, and
// RunSynthesizeCommand prints just the error before returning kExitUsage.
SynthesizeCommandLine Refused(std::string error) {
    SynthesizeCommandLine refused;
    refused.action = Action::Refuse;
    refused.error = std::move(error);
    return refused;
}

// Reinterprets the u8 item texts as char bytes without converting them, so an argument must carry
// the same bytes to match an item's text.
std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// An option that picks one item of a window list, by its number or its text.
struct ChoiceOption {
    // The long option name, matched exactly after LongName has mapped any short form.
    const char* name;
    // The item texts in window order; index k stands for number first + k.
    std::span<const char8_t* const> items;
    int first;  // the number of items[0]
    // Stores the chosen number into the one SynthesizeOptions field this option controls.
    void (*set)(SynthesizeOptions& options, int number);
};

// Voice and background types count from 1, the speed, pitch and volume levels from 0. --speed and
// --pitch share one item list, and so do the two volume options.
constexpr std::array<ChoiceOption, 6> kChoiceOptions = {{
    {"--voice-type", kVoiceTypeItems, 1, [](SynthesizeOptions& o, int n) { o.voiceType = n; }},
    {"--background-type", kBackgroundTypeItems, 1,
     [](SynthesizeOptions& o, int n) { o.backgroundType = n; }},
    {"--speed", kSpeedItems, 0, [](SynthesizeOptions& o, int n) { o.speed = n; }},
    {"--pitch", kSpeedItems, 0, [](SynthesizeOptions& o, int n) { o.pitch = n; }},
    {"--voice-volume", kVolumeItems, 0, [](SynthesizeOptions& o, int n) { o.voiceVolume = n; }},
    {"--background-volume", kVolumeItems, 0,
     [](SynthesizeOptions& o, int n) { o.backgroundVolume = n; }},
}};

// A linear search by name. nullptr tells KindOf and TakeOption that the name is not a choice
// option, so they go on to the other tables.
const ChoiceOption* FindChoiceOption(const std::string& name) {
    const auto it =
        std::ranges::find_if(kChoiceOptions, [&](const ChoiceOption& c) { return name == c.name; });
    return it == kChoiceOptions.end() ? nullptr : &*it;
}

// Sets the option to the item the value names; the refusal message when it names none.
std::string TakeChoice(const ChoiceOption& choice, const std::string& value,
                       SynthesizeOptions& options) {
    // Each item accepts either its text or its number. For --voice-type (first 1), the third item
    // matches "3" or its own text, and either one sets voiceType to 3.
    for (std::size_t k = 0; k < choice.items.size(); ++k) {
        const int number = static_cast<int>(k) + choice.first;
        // The number is compared as the exact string std::to_string gives, so "03", "+3" or any
        // out-of-range number never matches and falls through to the refusal.
        if (value == Utf8(choice.items[k]) || value == std::to_string(number)) {
            choice.set(options, number);
            return {};
        }
    }
    // The refusal names the range from first to first + size - 1 and then every item text. For
    // example, five items starting at 0 give "expected 0 to 4 or one of" followed by the five
    // texts.
    std::string names;
    for (const char8_t* item : choice.items) {
        names += " " + Utf8(item);
    }
    return "bad " + std::string(choice.name) + " \"" + value + "\": expected " +
           std::to_string(choice.first) + " to " +
           std::to_string(choice.first + static_cast<int>(choice.items.size()) - 1) + " or one of" +
           names;
}

// The long name of a short option; any other name as it is.
std::string LongName(const std::string& name) {
    // Only these four short forms are mapped. -h is absent because FlagOf recognises it directly,
    // and every other name passes through unchanged, to be judged unknown by KindOf if nothing
    // claims it.
    static constexpr std::array<std::pair<const char*, const char*>, 4> kShort = {{
        {"-t", "--text"},
        {"-f", "--text-file"},
        {"-o", "--output"},
        {"-q", "--quiet"},
    }};
    // Searches by each pair's short name and yields the long one.
    const auto it = std::ranges::find(kShort, name, &std::pair<const char*, const char*>::first);
    return it == kShort.end() ? name : it->second;
}

// What the arguments say before their combination is checked.
struct ReadArguments {
    SynthesizeCommandLine line;
    // Help and version are kept apart from line.action so that they can override every combination
    // check once all arguments are read; help wins when both are given.
    bool help = false;
    bool version = false;
    std::vector<std::string> words;  // everything that is no option: the text
};

// Returns the bool that an option without a value sets, or nullptr when the name takes a value or
// is unknown. KindOf treats a non-null result as a flag, and TakeOption writes true through it.
bool* FlagOf(ReadArguments& read, const std::string& name) {
    SynthesizeOptions& options = read.line.options;
    return name == "--help" || name == "-h" ? &read.help
           : name == "--version"            ? &read.version
           : name == "--force"              ? &options.force
           : name == "--play"               ? &options.play
           : name == "--preview"            ? &options.preview
           : name == "--batch"              ? &options.batch
           : name == "--quiet"              ? &options.quiet
           : name == "--list-speakers"      ? &read.line.listSpeakers
           : name == "--list-backgrounds"   ? &read.line.listBackgrounds
           : name == "--json"               ? &read.line.json
                                            : nullptr;
}

// The optional string options, stored exactly as given. TakeOption reaches them only after
// refusing an empty value, so a set optional never holds an empty string from here.
std::optional<std::string>* TextOf(SynthesizeOptions& options, const std::string& name) {
    return name == "--text"               ? &options.text
           : name == "--text-file"        ? &options.textFile
           : name == "--encoding"         ? &options.encoding
           : name == "--subtitles"        ? &options.subtitles
           : name == "--subtitles-format" ? &options.subtitlesFormat
           : name == "--speaker"          ? &options.speaker
           : name == "--background"       ? &options.background
                                          : nullptr;
}

// An option that takes a whole number within bounds.
struct NumberOption {
    // Points at the field to fill; least and most are inclusive bounds.
    int* value;
    int least;
    int most;
};

// Built afresh on each call so that value points into the options object passed in. KindOf calls
// it only to learn whether the name is numeric.
std::optional<NumberOption> NumberOf(SynthesizeOptions& options, const std::string& name) {
    if (name == "--segment-chars") {
        // Jobs of fewer characters would mostly be cut mid-sentence.
        return NumberOption{&options.segmentCharacters, 20, 5000};
    }
    // Between 1 and 16 jobs, both inclusive.
    if (name == "--jobs") {
        return NumberOption{&options.jobs, 1, 16};
    }
    return std::nullopt;
}

std::string TakeNumber(const NumberOption& number, const std::string& name,
                       const std::string& value) {
    // from_chars must consume the whole value, and the result must stay in bounds. "12x" stops
    // early, "+5" fails because from_chars takes no plus sign, and a number beyond int gives an
    // error. For --jobs, "17" fails the bound, the message reads "expected 1 to 16", and jobs
    // keeps its previous value.
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed < number.least ||
        parsed > number.most) {
        return "bad " + name + " \"" + value + "\": expected " + std::to_string(number.least) +
               " to " + std::to_string(number.most);
    }
    *number.value = parsed;
    return {};
}

OptionKind KindOf(ReadArguments& read, const std::string& shortOrLong) {
    // Short names are mapped first, so -o and -q classify like --output and --quiet.
    const std::string name = LongName(shortOrLong);
    if (FlagOf(read, name) != nullptr) {
        return OptionKind::Flag;
    }
    // Valued must cover every name that TakeOption accepts with a value; an option added to one
    // place needs adding to the other, or it is either unknown or unhandled.
    const bool valued = FindChoiceOption(name) != nullptr || IsServiceOption(name) ||
                        TextOf(read.line.options, name) != nullptr || name == "--output" ||
                        name == "--cast" || name == "--output-dir" ||
                        NumberOf(read.line.options, name).has_value();
    return valued ? OptionKind::Valued : OptionKind::Unknown;
}

std::string TakeOption(ReadArguments& read, const std::string& shortOrLong,
                       const std::optional<std::string>& value) {
    // The same short-to-long mapping as KindOf, so both see one name.
    const std::string name = LongName(shortOrLong);
    SynthesizeOptions& options = read.line.options;
    // A missing value is expected only for names that KindOf classed as flags, where FlagOf yields
    // a field to set.
    if (!value) {
        *FlagOf(read, name) = true;
        return {};
    }
    // Choices, service options and numbers are handled before the empty-value check. Their own
    // validation deals with "": no item matches, ServiceOptionError judges it, and from_chars
    // fails.
    if (const ChoiceOption* choice = FindChoiceOption(name)) {
        return TakeChoice(*choice, *value, options);
    }
    if (IsServiceOption(name)) {
        if (std::string error = ServiceOptionError(name, *value); !error.empty()) {
            return error;
        }
        (name == "--service-origin" ? options.serviceOrigin : options.catalogueToken) = *value;
        return {};
    }
    if (const std::optional<NumberOption> number = NumberOf(options, name)) {
        return TakeNumber(*number, name, *value);
    }
    if (value->empty()) {
        return "option " + name + " needs a non-empty value";
    }
    if (name == "--cast") {
        const std::size_t equals = value->find('=');
        // The label and the speaker must both be non-empty, so "=x", "x" and "x=" are refused. The
        // first '=' splits the value, so "a=b=c" gives label "a" and speaker "b=c".
        if (equals == 0 || equals == std::string::npos || equals + 1 == value->size()) {
            return "bad --cast \"" + *value + "\": expected LABEL=SPEAKER, such as 旁白=晓晓";
        }
        // Repeated --cast options append in order; nothing here checks for duplicate labels.
        options.cast.emplace_back(value->substr(0, equals), value->substr(equals + 1));
        return {};
    }
    if (name == "--output-dir") {
        options.outputDirectory = *value;
        return {};
    }
    // --output and --output-dir are plain strings, so empty means not given. Every valued name
    // left at this point is one of the TextOf optionals.
    if (name == "--output") {
        options.output = *value;
    } else {
        *TextOf(options, name) = *value;
    }
    return {};
}

SynthesizeCommandLine SettleListing(ReadArguments& read) {
    SynthesizeCommandLine& line = read.line;
    // --json with both tables is refused; either table alone with --json, or both as plain tables,
    // is accepted.
    if (line.json && line.listSpeakers && line.listBackgrounds) {
        return Refused("--json lists one catalogue at a time");
    }
    // A listing takes no text, so any plain word is refused by naming the first one.
    if (!read.words.empty()) {
        return Refused("unexpected argument " + read.words.front());
    }
    // The synthesis options are left as read; only voiceType and backgroundType are used by the
    // listing, to narrow the tables.
    line.action = Action::List;
    return line;
}

// Why the output cannot take what the command would write there; empty when it can.
std::string OutputRefusal(const SynthesizeOptions& options, StandardStreams streams) {
    // Runs before batch, preview or synthesis is settled, so it applies to every action except
    // listing. Output "-" is refused when standard output is a terminal, and also together with
    // --play, which needs a file to play.
    if (options.output == "-" && streams.outputIsTerminal) {
        return "--output - would write MP3 bytes to a terminal; redirect standard output or name a "
               "file";
    }
    if (options.output == "-" && options.play) {
        return "--play needs a file: it cannot be combined with --output -";
    }
    return {};
}

SynthesizeCommandLine SettlePreview(const ReadArguments& read) {
    const SynthesizeOptions& options = read.line.options;
    // A preview plays a single sample, so naming both a speaker and a track is refused. Text in
    // any form is refused too, while --output stays optional.
    if (options.speaker && options.background) {
        return Refused("--preview hears a speaker or a background track, not both");
    }
    if (!read.words.empty()) {
        return Refused("unexpected argument " + read.words.front() + ": --preview takes no text");
    }
    if (options.text || options.textFile) {
        return Refused("--preview takes no text: --text and --text-file have nothing to do");
    }
    return read.line;
}

// Script files and folders into one folder.
SynthesizeCommandLine SettleBatch(ReadArguments& read) {
    SynthesizeOptions& options = read.line.options;
    // Batch needs both an output folder and at least one script path or folder word.
    if (options.outputDirectory.empty()) {
        return Refused("--batch needs --output-dir DIR, where the MP3s go");
    }
    if (read.words.empty()) {
        return Refused("--batch needs script files or folders after the options");
    }
    // Options that describe a single text or a single output file are all refused with one
    // message.
    if (options.text || options.textFile || !options.output.empty() || options.subtitles ||
        options.play) {
        return Refused(
            "--batch takes its scripts as files and writes into --output-dir: --text, "
            "--text-file, --output, --subtitles and --play have nothing to do");
    }
    // Here the format is a bare name; single synthesis instead takes the format from the
    // --subtitles file's extension and refuses --subtitles-format outright.
    if (options.subtitlesFormat && *options.subtitlesFormat != "srt" &&
        *options.subtitlesFormat != "lrc" && *options.subtitlesFormat != "vtt") {
        return Refused("bad --subtitles-format \"" + *options.subtitlesFormat +
                       "\": expected srt, lrc or vtt");
    }
    // The plain words become the script list. read is not used again after this move.
    options.scripts = std::move(read.words);
    return read.line;
}

// The text from --text, --text-file, the words or standard input, and the output it goes to.
SynthesizeCommandLine SettleSynthesis(ReadArguments& read, StandardStreams streams) {
    SynthesizeOptions& options = read.line.options;
    const std::vector<std::string>& words = read.words;
    // Plain words are the text unless --text or --text-file already gave it.
    if (!words.empty()) {
        if (options.text || options.textFile) {
            return Refused("unexpected argument " + words.front() +
                           ": the text is given by --text or --text-file already");
        }
        // Only a lone "-" means standard input. A "-" among other words stays a word, so the
        // arguments a, - and b speak "a - b".
        if (words == std::vector<std::string>{"-"}) {
            options.textFile = "-";
        } else {
            std::string joined;
            for (const std::string& word : words) {
                // Words are joined by single blanks: the arguments "hello" and "world" give "hello
                // world".
                joined += (joined.empty() ? "" : " ") + word;
            }
            options.text = joined;
        }
    }
    // Reached with both set only when both were given as options, since the words fill one of them
    // only when neither was set.
    if (options.text && options.textFile) {
        return Refused("--text and --text-file cannot be combined");
    }
    if (options.text && options.encoding) {
        return Refused("--encoding is for a text file or standard input; --text is read as UTF-8");
    }
    // With no text given at all, standard input is taken as the text file "-" only when it is not
    // a terminal.
    if (!options.text && !options.textFile) {
        if (streams.inputIsTerminal) {
            return Refused(
                "no text: give --text TEXT or --text-file FILE, the text itself, or pipe it in");
        }
        options.textFile = "-";
    }
    // The output is checked after the text, so a missing text is reported first.
    if (options.output.empty()) {
        return Refused("no output file: give --output FILE (- for standard output)");
    }
    // The subtitle format comes from the file name's extension; a name not ending in .srt, .lrc or
    // .vtt is refused here, before anything runs.
    if (options.subtitles && !SubtitleFormatFor(*options.subtitles)) {
        return Refused("--subtitles " + *options.subtitles +
                       ": the name must end in .srt, .lrc or .vtt");
    }
    if (options.subtitles && options.output == "-") {
        return Refused("--subtitles needs an output file: it cannot be combined with --output -");
    }
    return read.line;
}

}  // namespace

SynthesizeCommandLine ParseSynthesizeCommandLine(const std::vector<std::string>& arguments,
                                                 StandardStreams streams) {
    // ReadOptions drives the three callbacks over the arguments. A non-empty string from
    // TakeOption becomes the error that ends the parse.
    ReadArguments read;
    const std::string error = ReadOptions(
        arguments, [&](const std::string& name) { return KindOf(read, name); },
        [&](const std::string& name, const std::optional<std::string>& value) {
            return TakeOption(read, name, value);
        },
        [&](const std::string& word) {
            read.words.push_back(word);
            return std::string();
        });
    if (!error.empty()) {
        return Refused(error);
    }
    // Help and version override every later check. Only a read error comes before them, so "--help
    // --batch" prints help without asking for --output-dir.
    if (read.help || read.version) {
        read.line.action = read.help ? Action::ShowHelp : Action::ShowVersion;
        return read.line;
    }
    // Listing is settled before the --json check, so --json is accepted only with a listing.
    if (read.line.listSpeakers || read.line.listBackgrounds) {
        return SettleListing(read);
    }
    if (read.line.json) {
        return Refused("--json goes with --list-speakers or --list-backgrounds");
    }
    // The output checks run before batch is settled, so "--batch --output -" is refused here with
    // the output message rather than batch's own.
    if (std::string refusal = OutputRefusal(read.line.options, streams); !refusal.empty()) {
        return Refused(std::move(refusal));
    }
    if (read.line.options.batch) {
        return SettleBatch(read);
    }
    // Outside batch, --subtitles-format is refused; batch has already returned above.
    if (read.line.options.subtitlesFormat) {
        return Refused("--subtitles-format goes with --batch; one script takes --subtitles FILE");
    }
    // What remains is a preview or a single synthesis, both of which still need their own
    // combination checks.
    return read.line.options.preview ? SettlePreview(read) : SettleSynthesis(read, streams);
}

// program is spliced into each usage line and kDefaultServiceOrigin into the Service section, and
// the whole text is converted before it is returned.
std::string SynthesizeHelpText(const std::string& program) {
    const std::string help =
        "Usage: " + program +
        " synthesize [options] -o FILE [TEXT...]\n"
        "       " +
        program +
        " synthesize [options] -o FILE (-t TEXT | -f FILE)\n"
        "       " +
        program +
        " synthesize --list-speakers | --list-backgrounds [--json]\n"
        "       " +
        program +
        " synthesize --preview [--speaker ID | --background ID] [--output FILE]\n"
        "Synthesizes a text into an MP3 file without opening the window, with the same job,\n"
        "catalogue and settings as the window's Play button.\n"
        "\n"
        "Text and file:\n"
        "  TEXT...                  the text to speak, the words joined by blanks; - alone reads\n"
        "                           standard input. Without any text, standard input is read\n"
        "                           when it is no terminal (a pipe or a file). Put -- before a\n"
        "                           text that starts with -\n"
        "  -t, --text TEXT          the text to speak (UTF-8); pause markers such as [1秒] work\n"
        "                           as in the window\n"
        "  -f, --text-file FILE     read the text from a file, - for standard input (a final\n"
        "                           line break is dropped): UTF-8, UTF-16 with a byte order\n"
        "                           mark, or GBK/GB18030; other bytes are refused, naming\n"
        "                           where, before anything is sent\n"
        "  --encoding NAME          the text file's encoding (any name iconv knows, such as\n"
        "                           GBK or UTF-16LE) instead of recognising it\n"
        "  -o, --output FILE        where the MP3 goes; \".mp3\" is added unless the name ends\n"
        "                           in it (any case). Written atomically; an existing file is\n"
        "                           never replaced unless --force is given. - writes the MP3\n"
        "                           to standard output (never to a terminal) and the summary\n"
        "                           line to standard error\n"
        "  --force                  replace an existing output file\n"
        "  -q, --quiet              no progress lines: only complaints and the result\n"
        "  --play                   play the file once written and return when it has finished\n"
        "                           (without a sound output the file is still written)\n"
        "  --preview                hear the speaker's sample (a short sentence in its voice),\n"
        "                           or the track's with --background alone, instead of\n"
        "                           synthesizing; with --output it is saved (and played only\n"
        "                           with --play). Samples are kept in the cache folder\n"
        "                           ($XDG_CACHE_HOME/dubdesk/samples) after the first time\n"
        "\n"
        "Long scripts (one MP3 from many jobs):\n"
        "  A text longer than one job takes, with role lines (\"晓晓：台词\" at a line's start:\n"
        "  that speaker says the line and those after it until an empty line or the next\n"
        "  label), or with --subtitles is cut into segments at sentence ends, synthesized as\n"
        "  one job each, several at once, and joined into one MP3 with short gaps (longer ones\n"
        "  between paragraphs and speakers); a background track is mixed once under the whole.\n"
        "  Each segment is kept in $XDG_CACHE_HOME/dubdesk/segments, so a second run after a\n"
        "  failure, an interruption or an edit only asks for what is missing or changed\n"
        "  --subtitles FILE         also write subtitles, one cue per sentence, timed from the\n"
        "                           speech in the MP3: SRT, LRC or WebVTT by the extension\n"
        "  --segment-chars N        the most characters one job takes (20 to 5000; default\n"
        "                           1000)\n"
        "  --jobs N                 how many jobs run at once (1 to 16; default 4)\n"
        "  --batch                  the words are script files or folders (their .txt files):\n"
        "                           each becomes DIR/NAME.mp3; existing ones are skipped\n"
        "                           unless --force; a summary ends it (exit 1 if any failed)\n"
        "  --output-dir DIR         where --batch writes\n"
        "  --subtitles-format F     with --batch, also DIR/NAME.F: srt, lrc or vtt\n"
        "  --cast LABEL=SPEAKER     role lines labelled LABEL are spoken by SPEAKER (a name or\n"
        "                           id); repeatable, and the settings file's [cast] group\n"
        "                           holds more. It also says which of several speakers\n"
        "                           sharing a name a label means\n"
        "\n"
        "Voice and background (numbers or the window's item texts):\n"
        "  --voice-type N           1 推荐, 2 中文, 3 方言, 4 外语, 5 特色 (default 1)\n"
        "  --speaker ID|NAME        a speaker's id or name from --list-speakers (default: the\n"
        "                           first speaker of the voice type); without --voice-type\n"
        "                           every voice type is searched. A name several speakers\n"
        "                           bear is refused with their ids\n"
        "  --background-type N      1 本地, 2 喜庆, 3 古韵, 4 欢乐, 5 浪漫, 6 童真, 7 清新,\n"
        "                           8 大气, 9 柔和, 10 伤感; only narrows --background and\n"
        "                           --list-backgrounds\n"
        "  --background ID|NAME     a background track's id or name from --list-backgrounds\n"
        "                           (default: none); without --background-type every type is\n"
        "                           searched\n"
        "  --speed L, --pitch L     0 很慢, 1 慢, 2 正常, 3 快, 4 很快\n"
        "                           (defaults: speed 1 慢, pitch 2 正常)\n"
        "  --voice-volume L, --background-volume L\n"
        "                           0 很低, 1 低, 2 正常, 3 高, 4 很高\n"
        "                           (defaults: voice 3 高, background 0 很低)\n"
        "\n"
        "Catalogue:\n"
        "  --list-speakers          print the speakers (id, voice type, name) and exit; with\n"
        "                           --voice-type only that type\n"
        "  --list-backgrounds       print the background tracks and exit; with\n"
        "                           --background-type only that type\n"
        "  --json                   list as a JSON array for scripts: objects with id, name,\n"
        "                           voiceType or backgroundType (number), its typeName, and\n"
        "                           the sample or track address\n"
        "\n"
        "Service:\n"
        "  --service-origin URL     where the dubbing service lives (default " +
        std::string(kDefaultServiceOrigin) +
        ",\n"
        "                           the local dubbing server dubdesk-server, started in the\n"
        "                           background when nothing answers there; it ends by itself\n"
        "                           when idle, its log is in ~/.local/state/dubdesk)\n"
        "  --catalogue-token TOKEN  access token for the catalogue requests\n"
        "                           (both may also come before the word synthesize)\n"
        "\n"
        "  -h, --help               show this help and exit\n"
        "  --version                show the version and exit\n"
        "\n"
        "Progress goes to standard error; the last line on standard output names the file, its\n"
        "size and its length. Characters code page 936 cannot hold are reported before the job\n"
        "starts (the service would receive \"?\" for them). The output is checked before\n"
        "anything is sent: it must name a file, not a folder, in a folder that can be written\n"
        "(with --force: a file this user may replace). The audio waits in a hidden temporary\n"
        "file beside it and takes its name only when complete; without --force it never\n"
        "replaces a file, not even one that appeared while the job ran. An interrupted run\n"
        "removes the temporary file and leaves the output as it was. Only a download that\n"
        "decodes as MP3 is written.\n"
        "\n"
        "When no audio comes, the last line says why: the local dubbing server could not be\n"
        "started (not installed, ended at once, port taken), the service could not be reached\n"
        "(connection refused, host name not found, TLS refused), an exchange timed out or was\n"
        "too slow (which one: the submit, result request N, the download...), an exchange was\n"
        "answered with an HTTP error status (which one, which status), the catalogue token was\n"
        "refused (HTTP 401), the submit answer was not understood, the session was rejected,\n"
        "the job was never ready after 21 result requests, the answer was too large, or the\n"
        "download is not audio. Text from the service is shown with control characters\n"
        "escaped (\\x1B).\n"
        "\n"
        "Exit status:\n"
        "  0    written (or listed)\n"
        "  1    no audio: the service gave up, could not be reached or listed nothing, or a\n"
        "       --preview could not be played (also an unexpected error, which is named)\n"
        "  2    bad usage: unknown option or value, an output that names a folder or exists\n"
        "       without --force (also one that appeared while the job ran), an unknown\n"
        "       speaker or track or an ambiguous name, an empty text, MP3 bytes for a terminal\n"
        "  3    file error: the text file could not be read, or the output folder or file\n"
        "       (or standard output) could not be written (the system's reason is given);\n"
        "       also, without a word, when the reader of --output - closed the pipe early\n"
        "       (| head -c 100)\n"
        "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM; the temporary file is removed\n";
    // The conversion covers the whole assembled string, including the spliced program name and
    // origin.
    return AnsiTextToUtf8(help);
}
