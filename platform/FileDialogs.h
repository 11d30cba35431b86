#pragma once

#include "FileChoice.h"

#include <QString>

#include <functional>

class QWidget;

// The desktop's save and open dialogs, run modally over `parent`. Tests put functions in their place.
namespace FileDialogs {

// Where to save a new file: `name` suggested, starting in `folder` (empty: the dialog's own start).
// No file types are imposed.
FileChoice saveFile(QWidget* parent, const QString& name, const QString& folder);
// An existing file of any type.
FileChoice openFile(QWidget* parent);

using SaveStandIn = std::function<FileChoice(const QString& name, const QString& folder)>;
using OpenStandIn = std::function<FileChoice()>;
// Replaces the dialogs until set back to empty functions.
void setStandIns(SaveStandIn save, OpenStandIn open);

} // namespace FileDialogs
