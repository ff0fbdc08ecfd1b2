#pragma once
// What an answer's body may hold, by what the answer is: enough for any real answer of its kind,
// small enough that a runaway answer cannot take the machine's memory. One table, so that the
// requests for one kind of answer cannot drift apart.

#include <cstddef>

// The service's JSON answers: catalogue lists, the submit, status and result answers.
inline constexpr std::size_t kJsonAnswerLimit = std::size_t{16} << 20;
// A synthesized clip, a speaker's sample.
inline constexpr std::size_t kDownloadLimit = std::size_t{256} << 20;
// A background track: its address and where that redirects.
inline constexpr std::size_t kTrackLimit = std::size_t{256} << 20;
