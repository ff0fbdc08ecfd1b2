/*
 * Holds switchable faults for a test server behind one mutex and condition variable. Current
 * returns a copy of the switches; Set replaces them whole, and ApplyControlDocument changes them
 * from a JSON document. Stall delays or holds requests until a switch change or ReleaseAll wakes
 * them. The remaining functions report the switches as JSON, build a malformed catalogue body and
 * shape an MP3 download according to a DownloadFault. Fault names map both ways through
 * DownloadFaultName.
 */
#include "server/misbehaviour.h"

#include <chrono>
#include <random>

#include "server/json_answer.h"

namespace {

using dubserver::Json;

constexpr char kMp3Type[] = "audio/mpeg";

}  // namespace

const char* DownloadFaultName(DownloadFault fault) {
    switch (fault) {
        case DownloadFault::kNone:
            return "none";
        case DownloadFault::kHtmlErrorPage:
            return "html";
        case DownloadFault::kTruncated:
            return "truncated";
        case DownloadFault::kEmpty:
            return "empty";
        case DownloadFault::kShort:
            return "short";
        case DownloadFault::kEndless:
            return "endless";
    }
    // A value outside the enumerators also reads as "none".
    return "none";
}

std::optional<DownloadFault> DownloadFaultFromName(const std::string& name) {
    for (DownloadFault fault :
         {DownloadFault::kNone, DownloadFault::kHtmlErrorPage, DownloadFault::kTruncated,
          DownloadFault::kEmpty, DownloadFault::kShort, DownloadFault::kEndless}) {
        // A name outside the listed faults yields nothing, which the control document reports as
        // an unknown fault.
        if (name == DownloadFaultName(fault)) {
            return fault;
        }
    }
    return std::nullopt;
}

MisbehaviourSwitches::MisbehaviourSwitches(ServerMisbehaviour initial)
    : switches_(std::move(initial)) {}

ServerMisbehaviour MisbehaviourSwitches::Current() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

void MisbehaviourSwitches::Set(const ServerMisbehaviour& misbehaviour) {
    {
        std::lock_guard lock(mutex_);
        switches_ = misbehaviour;
    }
    changed_.notify_all();
}

std::string MisbehaviourSwitches::ApplyControlDocument(std::string_view body) {
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return "bad control document";
    }
    std::unique_lock lock(mutex_);
    // Work starts from a copy of the current switches, so keys the document leaves out keep their
    // values. reset is applied first, so {"reset":true,"hang":true} leaves only hang set.
    ServerMisbehaviour next = switches_;
    // value() throws when a key holds the wrong type. The catch then rejects the whole document
    // and switches_ stays unchanged, because only next was edited.
    try {
        if (document.value("reset", false)) {
            next = ServerMisbehaviour{};
        }
        next.refuseSubmit = document.value("refuseSubmit", next.refuseSubmit);
        next.neverReady = document.value("neverReady", next.neverReady);
        if (document.contains("delayMs")) {
            const nlohmann::json& delay = document["delayMs"];
            // The range is checked on the 64-bit value before narrowing to int. Negative values,
            // values above kMaxDelayMs and non-integers such as 1.5 are refused.
            if (!delay.is_number_integer() || delay.get<int64_t>() < 0 ||
                delay.get<int64_t>() > kMaxDelayMs) {
                return "delayMs is a whole number of milliseconds";
            }
            next.delayMs = delay.get<int>();
        }
        next.hang = document.value("hang", next.hang);
        next.stallPath = document.value("stallPath", next.stallPath);
        next.dropCookie = document.value("dropCookie", next.dropCookie);
        next.catalogueGarbage = document.value("catalogueGarbage", next.catalogueGarbage);
        const std::optional<DownloadFault> fault = DownloadFaultFromName(
            document.value("downloadFault", DownloadFaultName(next.downloadFault)));
        if (!fault) {
            return "unknown downloadFault";
        }
        next.downloadFault = *fault;
    } catch (const nlohmann::json::exception&) {
        return "bad control document";
    }
    switches_ = next;
    lock.unlock();
    changed_.notify_all();
    return {};
}

void MisbehaviourSwitches::Stall(const std::string& path) {
    // Requests to the control path are never stalled, so a control request can always get through
    // to lift a hang.
    if (path == kControlPath) {
        return;
    }
    std::unique_lock lock(mutex_);
    const auto applies = [&] {
        // An empty stallPath matches every path; otherwise any path containing it as a substring
        // matches.
        return switches_.stallPath.empty() || path.find(switches_.stallPath) != std::string::npos;
    };
    if (!applies()) {
        return;
    }
    if (switches_.delayMs > 0) {
        // The delay ends early only on release. Set and ApplyControlDocument also notify, but this
        // predicate ignores them.
        changed_.wait_for(lock, std::chrono::milliseconds(switches_.delayMs),
                          [&] { return released_; });
    }
    // The switches are read afresh on each wakeup: turning hang off, or pointing stallPath
    // elsewhere, frees held requests.
    changed_.wait(lock, [&] { return released_ || !switches_.hang || !applies(); });
}

void MisbehaviourSwitches::ReleaseAll() {
    {
        std::lock_guard lock(mutex_);
        // Nothing here clears released_, so once it is set every later Stall returns without
        // waiting.
        released_ = true;
    }
    changed_.notify_all();
}

std::string ControlAnswer(const ServerMisbehaviour& misbehaviour) {
    return dubserver::Dump(
        dubserver::Answer(200, "ok",
                          Json{{"refuseSubmit", misbehaviour.refuseSubmit},
                               {"neverReady", misbehaviour.neverReady},
                               {"delayMs", misbehaviour.delayMs},
                               {"hang", misbehaviour.hang},
                               {"stallPath", misbehaviour.stallPath},
                               {"dropCookie", misbehaviour.dropCookie},
                               {"downloadFault", DownloadFaultName(misbehaviour.downloadFault)},
                               {"catalogueGarbage", misbehaviour.catalogueGarbage}}));
}

std::string GarbageAnswer() {
    // A plausible start, then noise with bytes that are not UTF-8, list markers and a zero byte.
    std::string garbage = "{\"code\":200,\"data\":[{\"riId\":";
    // A fixed seed gives the same noise on every call.
    std::minstd_rand noise(20240229);
    for (int i = 0; i < 600; ++i) {
        garbage.push_back(static_cast<char>(noise() % 256));
        if (i == 300) {
            garbage += "},{\"biId\":\xff\xfe,\"bgVoxUrl\":\"\xe4\xbd";
        } else if (i == 450) {
            garbage.push_back('\0');
        }
    }
    return garbage;
}

DownloadAnswer AnswerDownload(DownloadFault fault, const std::string& mp3) {
    switch (fault) {
        case DownloadFault::kNone:
            break;
        case DownloadFault::kHtmlErrorPage:
            return {500,
                    "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
                    "<body><h1>500 Internal Server Error</h1><p>服务器内部错误</p></body></html>",
                    "text/html;charset=UTF-8"};
        case DownloadFault::kTruncated:
            // Truncated sends the first half, e.g. 500 of 1000 bytes, with no declared length, so
            // the answer's length matches what is sent.
            return {200, mp3.substr(0, mp3.size() / 2), kMp3Type};
        case DownloadFault::kEmpty:
            return {200, std::string(), kMp3Type};
        case DownloadFault::kShort:
            // Short also sends half, but declaredLength carries the full size, so the declared
            // length exceeds the bytes sent.
            return {.status = 200,
                    .body = mp3.substr(0, mp3.size() / 2),
                    .contentType = kMp3Type,
                    .declaredLength = mp3.size()};
        case DownloadFault::kEndless:
            return {.status = 200, .body = mp3, .contentType = kMp3Type, .endless = true};
    }
    // kNone breaks out of the switch to this plain answer with the full MP3.
    return {200, mp3, kMp3Type};
}
