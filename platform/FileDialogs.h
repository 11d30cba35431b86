#pragma once

#include "platform/FileChoice.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The desktop's folder, save and open dialogs, run modally over `parent`. Tests put functions of their
// own in their place, so no window opens. A `parent` deleted or taken out of its window while its
// dialog runs (its screen replaced by a lock or a tab change) makes the answer a cancel; the caller
// checks its own QPointer before it touches itself again.
namespace FileDialogs {

struct FolderRequest {
    // Several folders may be chosen at once.
    bool multiple = false;
    // The panel offers to make a new folder.
    bool canCreate = false;
};

// The chosen folders' paths in the panel's order; empty when the person cancels.
using FolderChooser = std::function<QStringList(QWidget* parent, const FolderRequest& request)>;

// Runs the panel (modal) and gives what was chosen.
QStringList chooseFolders(QWidget* parent, const FolderRequest& request);
// Replaces the panel; an empty function brings the real one back.
void setFolderChooser(FolderChooser chooser);

// Where to save a new file: `name` suggested, starting in `folder` (empty: the dialog's own start).
// No file types are imposed.
FileChoice saveFile(QWidget* parent, const QString& name, const QString& folder);
// An existing file of any type.
FileChoice openFile(QWidget* parent);

using SaveStandIn = std::function<FileChoice(const QString& name, const QString& folder)>;
using OpenStandIn = std::function<FileChoice()>;
// Replaces the save and open dialogs until set back to empty functions.
void setStandIns(SaveStandIn save, OpenStandIn open);

// One picture file of any type the image readers know; none when the person cancels.
std::optional<QString> openImage(QWidget* parent);
using Picker = std::function<std::optional<QString>(QWidget* parent)>;
// Replaces the picture dialog, for tests; an empty picker brings it back.
void setImagePicker(Picker picker);

} // namespace FileDialogs
