/*
 * Fills the main window's speaker and background-track drop-downs from catalogue snapshots,
 * keeping only the records whose category equals the number a type list shows (its index + 1).
 * Each fill clears the list, adds the matching records with their ids read as integers as item
 * values, then selects an item. The refill path runs the two type-selected handlers inside a
 * wrapper that restores a selection that survived a catalogue reload.
 */
#include "window/catalogue_lists.h"

#include <QComboBox>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "service/catalogue.h"
#include "text/text_scan.h"
#include "window/main_window.h"

namespace {

// Refills a list with fill, then selects the item of the text and value that was selected
// before, when the list still holds one.
void RefillKeepingSelection(QComboBox* list, const std::function<void()>& fill) {
    // The selection is remembered by text and value, not by index, because the refill can drop or
    // reorder items.
    const int index = list->currentIndex();
    std::optional<std::pair<QString, int>> selected;
    if (index >= 0) {
        selected.emplace(list->itemText(index), ReadItemValue(list, index));
    }
    fill();
    // Nothing was selected before, so the fill's own selection stands.
    if (!selected) {
        return;
    }
    // The first item matching both text and value is chosen; when none matches, the fill's
    // selection is left in place.
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i) == selected->first && ReadItemValue(list, i) == selected->second) {
            SelectItem(list, i);
            return;
        }
    }
}

}  // namespace

void FillSpeakerList(MainWindow& window, int category) {
    QComboBox* list = window.组合框_即时广播_发音人;
    RemoveAllItems(list);
    for (const SpeakerRecord& record : SpeakerCatalogue().Snapshot()) {
        if (record.category == category) {
            // An id that does not begin with digits reads as 0.
            AddItem(list, record.name, ReadLeadingInteger(record.id));
        }
    }
    // On an empty list SelectItem leaves nothing selected.
    SelectItem(list, 0);
}

void FillBackgroundTrackList(MainWindow& window, int list) {
    QComboBox* tracks = window.组合框_即时广播_背景音乐;
    RemoveAllItems(tracks);
    AddItem(tracks, "无", -1);
    for (const BackgroundRecord& record : BackgroundCatalogue().Snapshot()) {
        if (record.category == list) {
            AddItem(tracks, record.name, ReadLeadingInteger(record.id));
        }
    }
    SelectItem(tracks, 0);
}

void RefillListsKeepingSelections(MainWindow& window) {
    RefillKeepingSelection(window.组合框_即时广播_发音人,
                           [&window] { OnVoiceTypeSelected(window); });
    RefillKeepingSelection(window.组合框_即时广播_背景音乐,
                           [&window] { OnBackgroundTypeSelected(window); });
}

void OnVoiceTypeSelected(MainWindow& window) {
    // With nothing selected the index is -1, so category 0 is asked for.
    FillSpeakerList(window, ReadSelectedIndex(window.组合框_即时广播_声音类型) + 1);
}

void OnBackgroundTypeSelected(MainWindow& window) {
    FillBackgroundTrackList(window, ReadSelectedIndex(window.组合框_即时广播_背景类型) + 1);
}
