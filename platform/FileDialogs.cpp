#include "platform/FileDialogs.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QListView>
#include <QPointer>
#include <QTreeView>

namespace FileDialogs {
namespace {

Picker& imagePicker() {
    static Picker picker;
    return picker;
}

FolderChooser& replacement() {
    static FolderChooser chooser;
    return chooser;
}

// Every dialog starts in `folder`, or in the home folder without one: never in the process's working
// folder, which means nothing to the person.
QFileDialog* makeDialog(QWidget* parent, const QString& folder = {}) {
    auto* dialog = new QFileDialog(parent);
    dialog->setDirectory(folder.isEmpty() ? Paths::home() : folder);
    return dialog;
}

// The dialog lives on the heap as the parent's child: a parent deleted while the dialog runs (its
// screen replaced under it) takes the dialog along, which then reads as cancelled.
std::optional<QStringList> exec(QFileDialog* dialog) {
    const QPointer<QFileDialog> guard(dialog);
    const int answer = dialog->exec();
    if (!guard) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    if (answer != QDialog::Accepted) return std::nullopt;
    return files;
}

QStringList runPanel(QWidget* parent, const FolderRequest& request) {
    auto* dialog = makeDialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreate);
    if (request.multiple) {
        // The desktop's own panels choose one folder only; Qt's own one lets the lists select several.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        for (const auto view : {static_cast<QAbstractItemView*>(dialog->findChild<QListView*>("listView")),
                                static_cast<QAbstractItemView*>(dialog->findChild<QTreeView*>())})
            if (view) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    QStringList paths;
    for (const QString& path : exec(dialog).value_or(QStringList()))
        if (!path.isEmpty()) paths.append(path);
    return paths;
}

// What a dialog or its stand-in answered, as a cancel when `parent` went meanwhile: deleted, or taken
// out of the window it was in (its screen replaced, and its deletion still waiting for the event loop).
template <typename T, typename Ask> T unlessGone(QWidget* parent, Ask ask) {
    const QPointer<QWidget> guard(parent);
    const QPointer<QWidget> window(parent != nullptr ? parent->window() : nullptr);
    T answer = ask();
    if (parent != nullptr && (!guard || !window || parent->window() != window)) return T{};
    return answer;
}

} // namespace

QStringList chooseFolders(QWidget* parent, const FolderRequest& request) {
    return unlessGone<QStringList>(parent, [&] {
        if (const FolderChooser& chooser = replacement()) return chooser(parent, request);
        return runPanel(parent, request);
    });
}

void setFolderChooser(FolderChooser chooser) {
    replacement() = std::move(chooser);
}

namespace {

SaveStandIn& saveStandIn() {
    static SaveStandIn standIn;
    return standIn;
}

OpenStandIn& openStandIn() {
    static OpenStandIn standIn;
    return standIn;
}

FileChoice run(QFileDialog* dialog) {
    const std::optional<QStringList> files = exec(dialog);
    if (!files) return {};
    return {true, files->value(0)};
}

} // namespace

FileChoice saveFile(QWidget* parent, const QString& name, const QString& folder) {
    return unlessGone<FileChoice>(parent, [&] {
        if (saveStandIn()) return saveStandIn()(name, folder);
        auto* dialog = makeDialog(parent, folder);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(name);
        return run(dialog);
    });
}

FileChoice openFile(QWidget* parent) {
    return unlessGone<FileChoice>(parent, [&] {
        if (openStandIn()) return openStandIn()();
        auto* dialog = makeDialog(parent);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        return run(dialog);
    });
}

void setStandIns(SaveStandIn save, OpenStandIn open) {
    saveStandIn() = std::move(save);
    openStandIn() = std::move(open);
}

std::optional<QString> openImage(QWidget* parent) {
    return unlessGone<std::optional<QString>>(parent, [&]() -> std::optional<QString> {
        if (imagePicker()) return imagePicker()(parent);
        auto* dialog = makeDialog(parent);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // One filter of every picture type, not one per type with the first preselected.
        QStringList patterns;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
        const std::optional<QStringList> files = exec(dialog);
        if (!files || files->isEmpty()) return std::nullopt;
        return files->first();
    });
}

void setImagePicker(Picker picker) {
    imagePicker() = std::move(picker);
}

} // namespace FileDialogs
