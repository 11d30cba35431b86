#include "platform/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QListView>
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

QStringList runPanel(QWidget* parent, const FolderRequest& request) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreate);
    if (request.multiple) {
        // The desktop's own panels choose one folder only; Qt's own one lets the lists select several.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (const auto view : {static_cast<QAbstractItemView*>(dialog.findChild<QListView*>("listView")),
                                static_cast<QAbstractItemView*>(dialog.findChild<QTreeView*>())})
            if (view) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList paths;
    for (const QString& path : dialog.selectedFiles())
        if (!path.isEmpty()) paths.append(path);
    return paths;
}

} // namespace

QStringList chooseFolders(QWidget* parent, const FolderRequest& request) {
    if (const FolderChooser& chooser = replacement()) return chooser(parent, request);
    return runPanel(parent, request);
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

FileChoice run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return {true, files.value(0)};
}

} // namespace

FileChoice saveFile(QWidget* parent, const QString& name, const QString& folder) {
    if (saveStandIn()) return saveStandIn()(name, folder);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.selectFile(name);
    return run(dialog);
}

FileChoice openFile(QWidget* parent) {
    if (openStandIn()) return openStandIn()();
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
}

void setStandIns(SaveStandIn save, OpenStandIn open) {
    saveStandIn() = std::move(save);
    openStandIn() = std::move(open);
}

std::optional<QString> openImage(QWidget* parent) {
    if (imagePicker()) return imagePicker()(parent);
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        types.append(QString::fromLatin1(type));
    dialog.setMimeTypeFilters(types);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

void setImagePicker(Picker picker) {
    imagePicker() = std::move(picker);
}

} // namespace FileDialogs
