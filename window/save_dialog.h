#pragma once
// The save dialog of the Play command, behind a seam: the real one is a Qt file dialog; tests
// put in one that answers at once.

#include <memory>
#include <string>

class QWidget;

// The save dialog seam. The real one is a Qt file dialog; tests put in one that answers at once.
class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // Pairs of description and pattern, all separated by "|" (GBK), e.g.
    // "声音文件（*.mp3）|*.mp3"; the first pair is the filter chosen at first.
    virtual void SetFilter(const std::string& filter) = 0;
    // Shows the dialog modally; true when the user confirmed a file name, false on cancel.
    virtual bool Show() = 0;
    // The confirmed full path in the file system's encoding, as the dialog returned it. The
    // next Show starts from it.
    virtual std::string FileName() const = 0;
    // The folder (file-system encoding) Show starts in until a name has been confirmed. A
    // dialog that keeps no folders, such as a test's pre-answered one, ignores it.
    virtual void SetStartFolder(const std::string&) {}
    // The folder of the last confirmed name; empty before one.
    virtual std::string ChosenFolder() const { return {}; }
};

// The real one: a Qt file dialog (not the desktop's own) that asks before replacing a file,
// adds ".mp3" to a name without it and refuses a folder that does not exist.
std::unique_ptr<SaveDialog> MakeFileSaveDialog(QWidget* parent);
