/*
 * Turns the outcomes of catalogue fetches, local server starts, syntheses, samples and file writes
 * into words: Chinese captions for the window and English sentences for the command line. Each
 * public function switches over one outcome's enum. The helpers in the unnamed namespace supply
 * the shared pieces: transport and write-error phrases, and the service's own message, trimmed and
 * escaped by ShownServiceMessage. Captions take that message as the service sent it, while the
 * English forms pass it through AnsiTextToUtf8. A value with nothing to report falls out of its
 * switch to a general fallback, or to an empty string.
 */
#include "client/failure_reason.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "service/list_items.h"
#include "text/code_page.h"

#include "text/code_page.h"
#include "text/text_scan.h"

namespace {

// The prefix of every synthesis failure caption. It is a char pointer, so each use adds a
// std::string to it, either a function's result or a literal wrapped in std::string, because two
// pointers cannot be added.
const char* const kFailed = "语音合成失败：";

// What the service said, for the caption: in brackets after the reason; nothing when it said
// nothing.
std::string SaidInCaption(const std::string& message) {
    // Full-width brackets, and no conversion: unlike SaidInEnglish, the message goes in with the
    // bytes the service sent.
    return message.empty() ? std::string() : "（" + ShownServiceMessage(message) + "）";
}

// The same for the command line (UTF-8): a colon and the message in quotes.
std::string SaidInEnglish(const std::string& message) {
    // The message is trimmed and escaped before it is converted, so the cut at 80 characters falls
    // between whole characters of the service's own text.
    return message.empty() ? std::string()
                           : ": \"" + AnsiTextToUtf8(ShownServiceMessage(message)) + "\"";
}

// A negative expected means the total was never known. For example, 4096 of 10000 gives "the
// download is incomplete (4096 of 10000 bytes)", while 4096 with -1 gives "(4096 bytes; the rest
// never came)".
std::string IncompleteInEnglish(const char* what, long long bytes, long long expected) {
    return std::string(what) + " is incomplete (" + std::to_string(bytes) +
           (expected >= 0 ? " of " + std::to_string(expected) + " bytes)"
                          : " bytes; the rest never came)");
}

// Short Chinese words for a failed exchange.
std::string TransportCaption(const HttpError& error) {
    // Some kinds share a caption: an unresolved name reads like a refused connection, and a
    // timeout like a too slow answer. Other and None fall through to the general network error
    // caption.
    switch (error.kind) {
        case HttpError::Kind::NameNotResolved:
        case HttpError::Kind::Refused:
            return "无法连接服务";
        case HttpError::Kind::TimedOut:
        case HttpError::Kind::TooSlow:
            return "服务无应答";
        case HttpError::Kind::TlsRefused:
            return "证书验证失败";
        case HttpError::Kind::TooLarge:
            return "服务返回的内容过大";
        case HttpError::Kind::Incomplete:
            return "服务的回答不完整";
        case HttpError::Kind::NotStored:
            return "无法写入文件";
        case HttpError::Kind::Aborted:
            return "已取消";
        case HttpError::Kind::CreateFailed:
            return "系统资源不足";
        case HttpError::Kind::Other:
        case HttpError::Kind::None:
            break;
    }
    return "网络错误";
}

std::string WriteErrorCaption(int errorNumber) {
    // Common errno values get words. EEXIST is what PendingFile::Commit reports under
    // ExistingFile::Keep, hence its own caption. Any other value is shown by its number.
    switch (errorNumber) {
        case EACCES:
        case EPERM:
            return "权限不足";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case EROFS:
            return "只读文件系统";
        case ENOENT:
        case ENOTDIR:
            return "文件夹不存在";
        case EISDIR:
            return "这是一个文件夹";
        case ENAMETOOLONG:
            return "文件名过长";
        case EEXIST:
            return "文件已存在，未替换";
        default:
            return "错误 " + std::to_string(errorNumber);
    }
}

// Why one catalogue could not be fetched, and which part of it when the rest came.
struct CatalogueGap {
    std::string what;       // "发音人" or "背景音乐"
    // Empty when the catalogue is missing as a whole, which lets CatalogueFailureCaption merge two
    // such gaps into one clause.
    std::string qualifier;  // "（方言）", "（本地等）" or empty
    std::string why;
};

template <std::size_t N>
std::optional<CatalogueGap> GapOf(const CatalogueFetchResult& fetch, const char* what,
                                  const std::array<const char8_t*, N>& typeNames) {
    // failedNumber is the 1-based number of the category whose fetch failed, below 1 when none
    // failed; an aborted fetch is a cancellation and gives no gap.
    if (fetch.failedNumber < 1 || fetch.aborted) {
        return std::nullopt;
    }
    CatalogueGap gap{.what = what, .qualifier = {}, .why = {}};
    const CatalogueExchange& failure = fetch.failure;
    // A transport error comes first; without one the exchange completed, and its HTTP status is
    // the reason.
    gap.why = failure.error.kind != HttpError::Kind::None
                  ? TransportCaption(failure.error)
                  : "服务返回错误 " + std::to_string(failure.status);
    // There is a qualifier only when some categories did arrive, and it names the failed one. When
    // none came, or the number lies beyond the N type names, the whole catalogue is reported
    // missing. For several: with N of 5 and 3 fetched, 5 - 3 = 2 categories are absent, so the
    // name is followed by 等; with 4 fetched, only the named one is absent.
    if (!fetch.fetched.empty() && static_cast<std::size_t>(fetch.failedNumber) <= N) {
        // The type names are char8_t UTF-8 literals; Utf8TextToAnsi turns the failed one into code
        // page text before it joins the caption.
        const std::string type = Utf8TextToAnsi(reinterpret_cast<const char*>(
            typeNames[static_cast<std::size_t>(fetch.failedNumber) - 1]));
        const bool several = N - fetch.fetched.size() > 1;
        gap.qualifier = "（" + type + (several ? "等" : "") + "）";
    }
    return gap;
}

std::string LocalServerDetail(const LocalServerOutcome& outcome) {
    switch (outcome.failure) {
        case LocalServerFailure::NotFound:
            return "找不到 dubdesk-server";
        case LocalServerFailure::NotRun:
            return "无法运行 dubdesk-server";
        case LocalServerFailure::StoppedAtOnce:
            return "dubdesk-server 启动后即退出";
        case LocalServerFailure::PortTaken:
            return "端口 " + outcome.origin.substr(outcome.origin.rfind(':') + 1) +
                   " 已被其他程序占用";
        case LocalServerFailure::NoAnswer:
            // The limit is given in seconds when it is a whole number of them, else in
            // milliseconds: 5000 reads as 5 seconds, while 2500 stays 2500 milliseconds.
            return "dubdesk-server 未在 " +
                   (outcome.answerLimitMs % 1000 == 0
                        ? std::to_string(outcome.answerLimitMs / 1000) + " 秒"
                        : std::to_string(outcome.answerLimitMs) + " 毫秒") +
                   "内应答";
        case LocalServerFailure::None:
            break;
    }
    return "未知原因";
}

}  // namespace

std::string ShownServiceMessage(const std::string& message) {
    constexpr std::size_t kShownCharacters = 80;
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    std::size_t characters = 0;
    // Characters, not bytes, are counted, each as long as CharacterLength says. The limit is
    // checked only while bytes remain, so a message of exactly 80 characters comes back whole, and
    // only a longer one is cut and given the ellipsis.
    for (std::size_t i = 0; i < message.size(); ++characters) {
        if (characters == kShownCharacters) {
            return shown + "…";
        }
        const std::size_t length = CharacterLength(message, i);
        const auto byte = static_cast<unsigned char>(message[i]);
        // A single-byte control character or DEL becomes \xHH, so it cannot break the caption or
        // the terminal line. A line feed (0x0A) gives 0x0A >> 4 = 0 and 0x0A & 0xF = 10, so \x0A.
        if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            shown += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        } else {
            shown.append(message, i, length);
        }
        i += length;
    }
    return shown;
}

std::string CatalogueFailureCaption(const CatalogueLoadResult& result) {
    std::vector<CatalogueGap> gaps;
    // Speakers come before background music whenever both are listed.
    if (auto gap = GapOf(result.speakers, "发音人", kVoiceTypeItems)) {
        gaps.push_back(*gap);
    }
    if (auto gap = GapOf(result.tracks, "背景音乐", kBackgroundTypeItems)) {
        gaps.push_back(*gap);
    }
    if (gaps.empty()) {
        return {};
    }
    // Both wholly missing for one reason (the service cannot be reached): one clause.
    if (gaps.size() == 2 && gaps[0].qualifier.empty() && gaps[1].qualifier.empty() &&
        gaps[0].why == gaps[1].why) {
        return "无法获取发音人和背景音乐列表：" + gaps[0].why;
    }
    std::string caption;
    // Separate gaps are joined by a full-width semicolon, each naming its catalogue, its qualifier
    // if any, and its reason.
    for (const CatalogueGap& gap : gaps) {
        caption += (caption.empty() ? "" : "；") + std::string("无法获取") + gap.what + "列表" +
                   gap.qualifier + "：" + gap.why;
    }
    return caption;
}

std::string LocalServerFailureCaption(const LocalServerOutcome& outcome) {
    return "无法启动本地配音服务：" + LocalServerDetail(outcome);
}

std::string DescribeLocalServerOutcome(const LocalServerOutcome& outcome) {
    // Only Started and Failed give a line; an OtherService, Answering or Cancelled outcome, or any
    // value outside the switch, gives an empty string.
    switch (outcome.state) {
        case LocalServerState::Started:
            return "started the local dubbing server at " + outcome.origin + " (process " +
                   std::to_string(outcome.pid) +
                   (outcome.logPath.empty() ? std::string() : ", log " + outcome.logPath) +
                   "); it ends after " + std::to_string(outcome.idleExitSeconds) +
                   " s without a request";
        case LocalServerState::Failed:
            return "the local dubbing server could not be started at " + outcome.origin + ": " +
                   outcome.reason;
        case LocalServerState::OtherService:
        case LocalServerState::Answering:
        case LocalServerState::Cancelled:
            break;
    }
    return {};
}

std::string FailureCaption(const SynthesisOutcome& outcome) {
    // None, and any value outside the switch, return the bare prefix. NoAudio and NotAudio share a
    // caption here, as do NoSuccess and EmptySerial; DescribeFailure tells each of them apart.
    switch (outcome.gaveUp) {
        case SynthesisGiveUp::None:
            break;
        case SynthesisGiveUp::Cancelled:
            return "语音合成已取消";
        case SynthesisGiveUp::ExchangeFailed:
            return kFailed + TransportCaption(outcome.error);
        case SynthesisGiveUp::HttpStatus:
            return kFailed + std::string("服务返回错误 ") + std::to_string(outcome.failedStatus) +
                   SaidInCaption(outcome.serviceMessage);
        case SynthesisGiveUp::NoSuccess:
        case SynthesisGiveUp::EmptySerial:
            return kFailed + std::string("服务未接受任务") + SaidInCaption(outcome.serviceMessage);
        case SynthesisGiveUp::SessionRejected:
            return kFailed + std::string("会话已失效") + SaidInCaption(outcome.serviceMessage);
        case SynthesisGiveUp::NoResult:
            return kFailed + std::string("服务未给出结果") + SaidInCaption(outcome.serviceMessage);
        case SynthesisGiveUp::NeverReady:
            return kFailed + std::string("等待结果超时");
        case SynthesisGiveUp::NoDownloadAddress:
            return kFailed + std::string("服务未给出下载地址");
        case SynthesisGiveUp::NoAudio:
        case SynthesisGiveUp::NotAudio:
            return kFailed + std::string("下载的内容不是音频");
        case SynthesisGiveUp::Incomplete:
            return kFailed + std::string("下载的音频不完整");
        case SynthesisGiveUp::NotStored:
            return kFailed + std::string("无法写入文件");
    }
    return kFailed;
}

std::string AuditionFailureCaption(const SampleOutcome& outcome) {
    const std::string failed = "试听失败：";
    // This has the same shape as FailureCaption with its own prefix; only CacheWrite adds the
    // errno caption.
    switch (outcome.failure) {
        case SampleFailure::None:
            break;
        case SampleFailure::NoAddress:
            return failed + "没有试听地址";
        case SampleFailure::Exchange:
            return failed + TransportCaption(outcome.error);
        case SampleFailure::HttpStatus:
            return failed + "服务返回错误 " + std::to_string(outcome.status);
        case SampleFailure::NotAudio:
            return failed + "下载的内容不是音频";
        case SampleFailure::Incomplete:
            return failed + "下载的音频不完整";
        case SampleFailure::CacheWrite:
            return failed + "无法写入缓存：" + WriteErrorCaption(outcome.errorNumber);
    }
    return failed;
}

// The write failure caption is the synthesis prefix, then the errno caption from
// WriteErrorCaption.
std::string WriteFailureCaption(int errorNumber) {
    return kFailed + std::string("无法写入文件：") + WriteErrorCaption(errorNumber);
}

// resultRequest is read only for ResultPoll, where it numbers the failing result request; None, or
// any value outside the switch, falls back to a generic phrase.
std::string DescribeStage(SynthesisStage stage, int resultRequest) {
    switch (stage) {
        case SynthesisStage::BackgroundTrack:
            return "the background track request";
        case SynthesisStage::Submit:
            return "the submit";
        case SynthesisStage::FollowUp:
            return "a status request";
        case SynthesisStage::ResultPoll:
            return "result request " + std::to_string(resultRequest);
        case SynthesisStage::Download:
            return "the download";
        case SynthesisStage::None:
            break;
    }
    return "an exchange";
}

// The English counterpart of TransportCaption, but finer: each kind gets its own phrase.
// DescribeFailure and DescribeSampleFailure follow it with the error's message in brackets.
std::string DescribeTransportFailure(const HttpError& error) {
    switch (error.kind) {
        case HttpError::Kind::NameNotResolved:
            return "host name not found";
        case HttpError::Kind::Refused:
            return "connection refused (is the service running?)";
        case HttpError::Kind::TimedOut:
            return "timed out";
        case HttpError::Kind::TooSlow:
            return "too slow";
        case HttpError::Kind::TlsRefused:
            return "TLS refused";
        case HttpError::Kind::TooLarge:
            return "answer too large";
        case HttpError::Kind::Incomplete:
            return "the answer was cut short";
        case HttpError::Kind::NotStored:
            return "not stored";
        case HttpError::Kind::Aborted:
            return "cancelled";
        case HttpError::Kind::CreateFailed:
            return "could not be started";
        case HttpError::Kind::Other:
        case HttpError::Kind::None:
            break;
    }
    return "failed";
}

std::string DescribeFailure(const SynthesisOutcome& outcome) {
    // The stage phrase is used only by the transport and HTTP status cases; the others describe
    // the job as a whole and quote outcome.resultRequests, not failedRequest.
    const std::string where = DescribeStage(outcome.failedStage, outcome.failedRequest);
    switch (outcome.gaveUp) {
        case SynthesisGiveUp::None:
            break;
        case SynthesisGiveUp::Cancelled:
            return "cancelled";
        case SynthesisGiveUp::ExchangeFailed:
            return where + " failed: " + DescribeTransportFailure(outcome.error) + " (" +
                   outcome.error.message + ")";
        case SynthesisGiveUp::HttpStatus:
            return where + " was answered with HTTP status " +
                   std::to_string(outcome.failedStatus) + SaidInEnglish(outcome.serviceMessage);
        case SynthesisGiveUp::NoSuccess:
            // Without a service message, the submit's answer is said not to be understood, since
            // nothing else explains the refusal.
            return outcome.serviceMessage.empty()
                       ? "the service did not accept the job (its answer to the submit was not "
                         "understood)"
                       : "the service did not accept the job" +
                             SaidInEnglish(outcome.serviceMessage);
        case SynthesisGiveUp::EmptySerial:
            return "the service accepted the job but gave no serial number";
        case SynthesisGiveUp::SessionRejected:
            return "the service rejected the session (result request " +
                   std::to_string(outcome.resultRequests) + ")" +
                   SaidInEnglish(outcome.serviceMessage);
        case SynthesisGiveUp::NoResult:
            return outcome.serviceMessage.empty()
                       ? "the service gave no result (result request " +
                             std::to_string(outcome.resultRequests) +
                             " was answered with neither work in progress nor a result)"
                       : "the service gave no result (result request " +
                             std::to_string(outcome.resultRequests) + ")" +
                             SaidInEnglish(outcome.serviceMessage);
        case SynthesisGiveUp::NeverReady:
            return "the job was never ready after " + std::to_string(outcome.resultRequests) +
                   " result requests";
        case SynthesisGiveUp::NoDownloadAddress:
            return "the service reported the job ready but gave no download address";
        case SynthesisGiveUp::NoAudio:
            return "the download was empty";
        case SynthesisGiveUp::NotAudio:
            return "the download is not audio (it does not decode as MP3)";
        case SynthesisGiveUp::Incomplete:
            // downloadBytes and expectedBytes go through IncompleteInEnglish, so an unknown total
            // gives the "rest never came" form.
            return IncompleteInEnglish("the download", outcome.downloadBytes,
                                       outcome.expectedBytes);
        case SynthesisGiveUp::NotStored:
            return "the download could not be stored";
    }
    return "the service gave no audio";
}

std::string DescribeWriteFailure(int errorNumber) {
    // strerror gives the system's own text for the errno, such as that for ENOSPC on a full disk.
    return std::string("the file could not be written: ") + std::strerror(errorNumber);
}

std::string DescribeSampleFailure(const SampleOutcome& outcome) {
    switch (outcome.failure) {
        case SampleFailure::None:
            break;
        case SampleFailure::NoAddress:
            return "the catalogue lists no sample address";
        case SampleFailure::Exchange:
            // The transport phrase follows "the sample request" directly, so each phrase reads as
            // what the request did, such as "timed out".
            return "the sample request " + DescribeTransportFailure(outcome.error) + " (" +
                   outcome.error.message + ")";
        case SampleFailure::HttpStatus:
            return "the sample request was answered with HTTP status " +
                   std::to_string(outcome.status);
        case SampleFailure::NotAudio:
            return "the sample is not audio (it does not decode as MP3)";
        case SampleFailure::Incomplete:
            return IncompleteInEnglish("the sample", outcome.bytes, outcome.expectedBytes);
        case SampleFailure::CacheWrite:
            // Names the folder SampleCacheFolder returns, so the user can see where the sample was
            // to be kept.
            return "the sample could not be kept in " + SampleCacheFolder() + ": " +
                   std::strerror(outcome.errorNumber);
    }
    return "no sample";
}
