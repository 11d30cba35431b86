#include "FileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace FileDialogs {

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

} // namespace FileDialogs
