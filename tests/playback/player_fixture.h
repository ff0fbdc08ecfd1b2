#pragma once
// The player's tests run with a player of their own installed as the one the playback functions
// use, no alias left from another test, and a temporary folder for their clips.

#include <gtest/gtest.h>

#include "playback/audio_player.h"
#include "tests/audio/tone_mp3.h"
#include "tests/support/scoped_seam.h"

class PlayerFixture : public ::testing::Test {
  protected:
    void SetUp() override { CurrentPlaybackAlias.clear(); }
    void TearDown() override { CurrentPlaybackAlias.clear(); }

    TempFolder folder_;
    Mp3Player player_;
    // After the player: put back before the player goes.
    const ScopedSeam installed_{InstallMediaPlayer, &player_};
};
