#pragma once
// The real player with every open, play and close written to a log the test reads, so a test
// sees what the window asked the player to do and what really opened.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "playback/audio_player.h"

class LoggingPlayer final : public MediaPlayer {
  public:
    explicit LoggingPlayer(std::vector<std::string>& log) : log_(log) {}

    bool Open(const std::string& path, const std::string& alias) override {
        log_.push_back("open " + std::filesystem::path(path).filename().string() + " as " + alias);
        return real.Open(path, alias);
    }
    std::optional<std::int32_t> LengthMs(const std::string& alias) override {
        return real.LengthMs(alias);
    }
    bool Play(const std::string& alias) override {
        log_.push_back("play " + alias);
        return real.Play(alias);
    }
    bool Close(const std::string& alias) override {
        log_.push_back("close " + alias);
        return real.Close(alias);
    }

    Mp3Player real;

  private:
    std::vector<std::string>& log_;
};
