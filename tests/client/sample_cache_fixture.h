#pragma once
// A sample cache folder of the test's own (a temporary XDG_CACHE_HOME), a tone to serve as a
// sample, and the files the cache holds: for the tests of the sample fetch, the window's
// audition and dubdesk synthesize --preview.

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/audio/tone_mp3.h"
#include "tests/support/files.h"
#include "tests/support/scoped_variable.h"

// 0.9 s of tone: the alias "900".
inline const std::string& Tone() {
    static const std::string mp3 = EncodeToneMp3(16000, 1, 14400);
    return mp3;
}

// Every file under the folder, by name; none when it does not exist.
inline std::vector<std::string> FilesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(error)) {
        if (entry->is_regular_file()) {
            names.push_back(entry->path().filename().string());
        }
    }
    return names;
}

// A cache folder of the test's own.
class CacheTest : public testing::Test {
  protected:
    std::filesystem::path SampleFolder() const { return cache_.path() / "dubdesk" / "samples"; }

    TempFolder cache_;
    ScopedVariable xdgCache_{"XDG_CACHE_HOME", cache_.path().string()};
};
