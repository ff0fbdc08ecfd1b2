/*
 * Fetches catalogue records through a CatalogueKind's fetch routine, then either prints them as a
 * padded table or a JSON array, or picks the single record a job uses. FetchRecords gathers one
 * category, or every category in order, through FetchCatalogueNumbers. When an exchange fails, it
 * turns that number into a message through DescribeFetchFailure. PrintCatalogue and
 * ChooseFromCatalogue both start from it and return that message, or one saying nothing was
 * listed. DisplayWidth and TerminalSafe decode UTF-8 with NextUtf8Character to measure terminal
 * columns and to escape characters a terminal would act on. Both templates are explicitly
 * instantiated here for speakers and background tracks.
 */
#include "cli/catalogue_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

#include "client/failure_reason.h"
#include "client/service_options.h"
#include "protocol/utf8.h"
#include "service/catalogue_loader.h"
#include "service/service_api.h"
#include "text/code_page.h"
#include "text/json_string.h"

// Records hold GBK; everything that reaches the terminal goes through AnsiTextToUtf8 first.

namespace {

// Code points counted as two columns. A value is wide when it falls in any range, both ends
// included: 0x4E00 is wide, 0x4DC0 is not.
bool IsWide(long c) {
    static constexpr std::array<std::pair<long, long>, 14> kWide = {{{0x1100, 0x115F},
                                                                     {0x2E80, 0x303E},
                                                                     {0x3041, 0x33FF},
                                                                     {0x3400, 0x4DBF},
                                                                     {0x4E00, 0x9FFF},
                                                                     {0xA000, 0xA4CF},
                                                                     {0xAC00, 0xD7A3},
                                                                     {0xF900, 0xFAFF},
                                                                     {0xFE30, 0xFE4F},
                                                                     {0xFF00, 0xFF60},
                                                                     {0xFFE0, 0xFFE6},
                                                                     {0x1F300, 0x1F64F},
                                                                     {0x1F900, 0x1F9FF},
                                                                     {0x20000, 0x3FFFD}}};
    return std::any_of(kWide.begin(), kWide.end(),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Code points that take no column of their own; DisplayWidth adds 0 for them.
bool IsZeroWidth(long c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F;
}

// Appends spaces up to width columns. std::min keeps the subtraction from wrapping when the text
// is already wider: width 4 and a 6-column text get no spaces.
std::string Pad(const std::string& utf8, std::size_t width) {
    return utf8 + std::string(width - std::min(width, DisplayWidth(utf8)), ' ');
}

// Rows of UTF-8 cells; every column but the last is padded to its widest cell.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    // Rows may differ in length: widths grows to the longest row, and each column's width is the
    // widest cell in it, the header row included.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Every cell but the last is padded and followed by two spaces, so lines end without
            // blanks. With widths {2, 5}, the row {"7", "x"} becomes "7   x".
            line += i + 1 < row.size() ? Pad(row[i], widths[i]) + "  " : row[i];
        }
        out << line << "\n";
    }
}

// The category's number and, when the window knows it, its name.
std::string CategoryCell(int number, std::span<const char8_t* const> names) {
    // Category numbers are 1-based, so number 3 reads names[2]. A number outside 1..size shows
    // only the number, e.g. "0".
    const bool known = number >= 1 && static_cast<std::size_t>(number) <= names.size();
    return std::to_string(number) +
           (known ? " " + std::string(reinterpret_cast<const char*>(names[number - 1])) : "");
}

std::string UpperCase(std::string text) {
    // Each byte goes through unsigned char so std::toupper never sees a negative value from a byte
    // above 0x7F.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// What asking for a catalogue found: the records, and why some category is missing when one is.
template <typename Record>
struct FetchedRecords {
    // Records of every category that answered, in the order they were fetched.
    std::vector<Record> records;
    // Empty when every exchange succeeded.
    std::string failure;
};

// Why the category came back empty, when the exchange is to blame.
template <typename Record>
std::string DescribeFetchFailure(const CatalogueKind<Record>& kind, int number,
                                 const CatalogueExchange& exchange) {
    // Checked in order: a transport error first, then a 401 only for kinds that send the token,
    // then any other status. A 401 for a kind without the token falls to the generic status
    // message.
    const std::string service = "the service at " + ServiceOrigin();
    const std::string which = std::string(kind.records) + " of " + kind.category + " " +
                              CategoryCell(number, kind.categoryNames);
    if (exchange.error.kind != HttpError::Kind::None) {
        return "the " + which + " could not be fetched from " + service + ": " +
               DescribeTransportFailure(exchange.error) + " (" + exchange.error.message + ")";
    }
    if (exchange.status == 401 && kind.carriesToken) {
        return service + " refused the catalogue token (HTTP 401 for the " + which +
               "); give the right one with --catalogue-token or " + kCatalogueTokenVariable;
    }
    return service + " answered the request for the " + which + " with HTTP status " +
           std::to_string(exchange.status);
}

// The records of the category, or of every category in order. A category whose exchange failed
// is left out and named.
template <typename Record>
FetchedRecords<Record> FetchRecords(const CatalogueKind<Record>& kind,
                                    std::optional<int> category) {
    FetchedRecords<Record> fetched;
    // With a category, only that number is asked for; without one, numbers 1 through the count of
    // categoryNames. The callback appends each batch, so records keep category order.
    const CatalogueFetchResult result = FetchCatalogueNumbers<Record>(
        kind.fetch, category.value_or(1),
        category.value_or(static_cast<int>(kind.categoryNames.size())),
        [&](const std::vector<Record>& records) {
            fetched.records.insert(fetched.records.end(), records.begin(), records.end());
        });
    // A nonzero failedNumber marks the failed category. Records delivered before it stay in
    // fetched.records, so callers can show a partial list.
    if (result.failedNumber != 0) {
        fetched.failure = DescribeFetchFailure(kind, result.failedNumber, result.failure);
    }
    return fetched;
}

template <typename Record>
std::string ListedNothing(const CatalogueKind<Record>& kind, std::optional<int> category) {
    // Names the category by number only, unlike the table's CategoryCell.
    return "the service at " + ServiceOrigin() + " listed no " + kind.records +
           (category ? " of " + std::string(kind.category) + " " + std::to_string(*category)
                     : std::string());
}

}  // namespace

template <typename Record>
std::string PrintCatalogue(std::ostream& out, const CatalogueKind<Record>& kind,
                           std::optional<int> category, CatalogueFormat format) {
    // Whatever was fetched is printed even when some category failed; the failure is returned
    // afterwards.
    const FetchedRecords<Record> fetched = FetchRecords(kind, category);
    if (format == CatalogueFormat::Json) {
        out << "[";
        const char* separator = "\n";
        for (const Record& record : fetched.records) {
            // typeName is "" for a category number outside the window's list.
            const bool known = record.category >= 1 && static_cast<std::size_t>(record.category) <=
                                                           kind.categoryNames.size();
            out << separator << "  {\"id\": " << JsonStringFromUtf8(AnsiTextToUtf8(record.id))
                << ", \"name\": " << JsonStringFromUtf8(AnsiTextToUtf8(record.name)) << ", \""
                << kind.jsonCategory << "\": " << record.category << ", \"typeName\": "
                << JsonStringFromUtf8(
                       known
                           ? reinterpret_cast<const char*>(
                                 kind.categoryNames[static_cast<std::size_t>(record.category - 1)])
                           : "")
                << ", \"" << kind.jsonAddress
                << "\": " << JsonStringFromUtf8(AnsiTextToUtf8(record.voxUrl)) << "}";
            separator = ",\n";
        }
        // The separator starts as "\n" and becomes ",\n", so entries have no trailing comma. No
        // records gives "[]\n"; otherwise the closing bracket gets its own line.
        out << (fetched.records.empty() ? "]\n" : "\n]\n");
    } else if (!fetched.records.empty()) {
        // The header row is only built when there is a record, so an empty table prints nothing
        // and the caller reports the returned message.
        std::vector<std::vector<std::string>> rows = {{"ID", UpperCase(kind.category), "NAME"}};
        for (const Record& record : fetched.records) {
            rows.push_back({TerminalSafe(AnsiTextToUtf8(record.id)),
                            CategoryCell(record.category, kind.categoryNames),
                            TerminalSafe(AnsiTextToUtf8(record.name))});
        }
        PrintTable(out, rows);
    }
    if (!fetched.failure.empty()) {
        return fetched.failure;
    }
    // A fetch failure takes precedence over "listed nothing", since the missing category may hold
    // the records.
    return fetched.records.empty() ? ListedNothing(kind, category) : std::string();
}

template <typename Record>
CatalogueChoice<Record> ChooseFromCatalogue(const CatalogueKind<Record>& kind,
                                            const std::optional<std::string>& id,
                                            std::optional<int> category) {
    // No id: kinds without firstIsDefault return status 0 with no record, meaning none is wanted.
    if (!id) {
        if (!kind.firstIsDefault) {
            return {};
        }
        const int number = category.value_or(1);
        // Only the one category is fetched, so a failure elsewhere cannot hide its first record.
        const FetchedRecords<Record> fetched = FetchRecords(kind, number);
        if (fetched.records.empty()) {
            return {
                .status = 1,
                .error = fetched.failure.empty() ? ListedNothing(kind, number) : fetched.failure};
        }
        return {.record = fetched.records.front()};
    }
    const FetchedRecords<Record> fetched = FetchRecords(kind, category);
    // The typed id is converted to GBK and compared exactly with the records' ids; the first match
    // in fetch order wins.
    const auto found = std::ranges::find(fetched.records, Utf8TextToAnsi(*id), &Record::id);
    if (found != fetched.records.end()) {
        return {.record = *found};
    }
    // Names are compared in UTF-8: the GBK a name converts to is not unique.
    std::vector<const Record*> named;
    for (const Record& record : fetched.records) {
        // A record listed under several categories appears more than once in fetched.records.
        // Matching ids are counted once, so one speaker listed under two voice types is not
        // reported as ambiguous.
        if (AnsiTextToUtf8(record.name) == *id &&
            std::ranges::none_of(named, [&](const Record* r) { return r->id == record.id; })) {
            named.push_back(&record);
        }
    }
    if (named.size() == 1) {
        return {.record = *named.front()};
    }
    // Two different ids with the typed name: status 2 lists each id with its category, e.g. "7
    // (voice type 2 ...)".
    if (named.size() > 1) {
        std::string matches;
        for (const Record* record : named) {
            matches += (matches.empty() ? "" : ", ") + TerminalSafe(AnsiTextToUtf8(record->id)) +
                       " (" + kind.category + " " +
                       CategoryCell(record->category, kind.categoryNames) + ")";
        }
        return {.status = 2,
                .error = std::string(kind.records) + " share the name \"" + TerminalSafe(*id) +
                         "\": " + matches + "; give the id instead"};
    }
    // The id may be in what could not be fetched.
    if (!fetched.failure.empty()) {
        return {.status = 1, .error = fetched.failure};
    }
    // Every exchange succeeded but nothing was listed, so the id cannot be judged unknown.
    if (fetched.records.empty()) {
        return {.status = 1, .error = ListedNothing(kind, category)};
    }
    // Records exist and none matches, so the typed text is at fault: status 2.
    return {
        .status = 2,
        .error = "unknown " + std::string(kind.record) + " \"" + TerminalSafe(*id) + "\"" +
                 (category ? " in " + std::string(kind.category) + " " + std::to_string(*category)
                           : std::string()) +
                 "; 'dubdesk synthesize " + kind.listOption + "' shows the valid ones"};
}

// Reads every voice type, keeping a speaker once per listing. failure may be null when the caller
// does not need the reason.
std::vector<SpeakerRecord> AllSpeakers(std::string* failure) {
    FetchedRecords<SpeakerRecord> fetched = FetchRecords(kSpeakerKind, std::nullopt);
    if (failure != nullptr) {
        *failure = std::move(fetched.failure);
    }
    return std::move(fetched.records);
}

// The templates are defined in this file, so only these two record types can be used from other
// files.
template std::string PrintCatalogue(std::ostream&, const CatalogueKind<SpeakerRecord>&,
                                    std::optional<int>, CatalogueFormat);
template std::string PrintCatalogue(std::ostream&, const CatalogueKind<BackgroundRecord>&,
                                    std::optional<int>, CatalogueFormat);
template CatalogueChoice<SpeakerRecord> ChooseFromCatalogue(const CatalogueKind<SpeakerRecord>&,
                                                            const std::optional<std::string>&,
                                                            std::optional<int>);
template CatalogueChoice<BackgroundRecord> ChooseFromCatalogue(
    const CatalogueKind<BackgroundRecord>&, const std::optional<std::string>&, std::optional<int>);

// Each step advances by the sequence length NextUtf8Character reports, so the loop relies on that
// length being at least one. "你a" gives 2 + 1 = 3. A negative value from a broken sequence is
// neither wide nor zero-width and counts one column.
std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [value, length] = NextUtf8Character(utf8, pos);
        pos += length;
        width += IsZeroWidth(value) ? 0 : IsWide(value) ? 2 : 1;
    }
    return width;
}

std::string TerminalSafe(const std::string& utf8) {
    const auto escaped = [](const char* prefix, int digits, long value) {
        std::ostringstream shown;
        shown << prefix << std::hex << std::uppercase << std::setw(digits) << std::setfill('0')
              << value;
        return shown.str();
    };
    std::string safe;
    safe.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [value, length] = NextUtf8Character(utf8, pos);
        // A negative value marks bytes that form no UTF-8 character. Only the byte at pos is
        // shown, while pos still advances by length.
        if (value < 0) {
            safe += escaped("\\x", 2, static_cast<unsigned char>(utf8[pos]));
        } else if (value < 0x20 || value == 0x7F) {
            // C0 controls and DEL.
            safe += escaped("\\x", 2, value);
        } else if ((value >= 0x80 && value <= 0x9F) || (value >= 0x202A && value <= 0x202E) ||
                   (value >= 0x2066 && value <= 0x2069)) {
            // C1 controls and the bidirectional embedding, override and isolate characters.
            safe += escaped("\\u", 4, value);
        } else {
            // Anything else is copied as its original bytes.
            safe.append(utf8, pos, length);
        }
        pos += length;
    }
    return safe;
}
