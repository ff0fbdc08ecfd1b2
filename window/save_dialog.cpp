#include "window/save_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "text/code_page.h"

namespace {

// Qt's name filters read "description (patterns)"; the description is kept as given and the
// patterns are appended in that form (";" separates patterns in the pipe form, " " in Qt's).
QStringList NameFilters(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

// A file dialog that refuses a name in a folder that does not exist: the user stays in the
// dialog with a message instead of starting a job whose file cannot be written.
class ExistingFolderFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
                QMessageBox::warning(
                    this, windowTitle(),
                    QStringLiteral("%1\n文件夹不存在。\n请检查文件夹名称是否正确。")
                        .arg(QDir::toNativeSeparators(chosen.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }
};

QString FromFileSystem(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

class FileSaveDialog : public SaveDialog {
  public:
    explicit FileSaveDialog(QWidget* parent) : parent_(parent) {}

    void SetFilter(const std::string& filter) override {
        filters_ = NameFilters(QString::fromStdString(AnsiTextToUtf8(filter)));
    }

    void SetStartFolder(const std::string& folder) override {
        startFolder_ = FromFileSystem(folder);
    }

    std::string ChosenFolder() const override {
        return chosen_.isEmpty()
                   ? std::string()
                   : QFile::encodeName(QFileInfo(chosen_).absolutePath()).toStdString();
    }

    bool Show() override {
        // Made on first use: a file dialog watches folders as soon as it exists.
        if (dialog_ == nullptr) {
            dialog_ = new ExistingFolderFileDialog(parent_);
            dialog_->setOption(QFileDialog::DontUseNativeDialog);
            // The filter list shows each description alone, as the pipe form gives it; Qt
            // would repeat the patterns after it.
            dialog_->setOption(QFileDialog::HideNameFilterDetails);
            dialog_->setAcceptMode(QFileDialog::AcceptSave);
            dialog_->setFileMode(QFileDialog::AnyFile);
            dialog_->setDefaultSuffix(QStringLiteral("mp3"));
        }
        dialog_->setNameFilters(filters_);
        if (!filters_.isEmpty()) {
            dialog_->selectNameFilter(filters_.first());
        }
        if (!chosen_.isEmpty()) {
            dialog_->selectFile(chosen_);
        } else if (!startFolder_.isEmpty()) {
            dialog_->setDirectory(startFolder_);
        }
        if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty()) {
            return false;
        }
        chosen_ = dialog_->selectedFiles().first();
        return true;
    }

    std::string FileName() const override { return QFile::encodeName(chosen_).toStdString(); }

  private:
    QWidget* parent_;
    QFileDialog* dialog_ = nullptr;  // owned by parent_
    QStringList filters_;
    QString startFolder_;
    QString chosen_;
};

}  // namespace

std::unique_ptr<SaveDialog> MakeFileSaveDialog(QWidget* parent) {
    return std::make_unique<FileSaveDialog>(parent);
}
