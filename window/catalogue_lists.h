#pragma once
// The speaker and background-track lists of the main window, filled from the catalogues.

class MainWindow;

// Rebuilds the speaker list from the speakers of the category, in catalogue order, and selects
// the first; an empty category leaves nothing selected.
void FillSpeakerList(MainWindow& window, int category);
// Rebuilds the track list: "无" (value -1) first, then the tracks of the list in catalogue
// order; "无" is selected.
void FillBackgroundTrackList(MainWindow& window, int list);

// After the catalogues were loaded again: both lists refilled for the numbers the type lists
// show, each keeping its selected item when it still holds one of the same text and value
// (else its first item is selected, as a fill does).
void RefillListsKeepingSelections(MainWindow& window);

// Item-selected handlers of the two type lists: refill from the catalogues for the picked
// item's number (index + 1), without asking the service.
void OnVoiceTypeSelected(MainWindow& window);
void OnBackgroundTypeSelected(MainWindow& window);
