#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The folder panel of the views. Tests put a function of their own in its place, so no window opens.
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

} // namespace FileDialogs
