#pragma once
// Where the audio of a synthesis goes, for the window's Play and the command line alike: the
// ".mp3" rule and the existence check. It gets there through client/atomic_file.h. No Qt here.

#include <string>

// True when something (a dangling link included) already has that name.
bool PathExists(const std::string& path);

// The file the audio goes to for a name chosen in the save dialog: the name itself when it ends
// in ".mp3" (any letter case), else the name with ".mp3" appended.
std::string Mp3PathFor(const std::string& chosen);
