#include "FileDialogs.h"

#include <QFileDialog>
#include <QImageReader>

namespace FileDialogs {

namespace {
Picker& injected() {
    static Picker picker;
    return picker;
}
} // namespace

std::optional<QString> openImage(QWidget* parent) {
    if (injected()) return injected()(parent);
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
    injected() = std::move(picker);
}

} // namespace FileDialogs
