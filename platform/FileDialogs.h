#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The platform's file pickers: modal, one file, the toolkit's own title, button and starting folder.
namespace FileDialogs {

using Picker = std::function<std::optional<QString>(QWidget* parent)>;

// One picture file of any type the image readers know; none when the person cancels.
std::optional<QString> openImage(QWidget* parent);
// Replaces the dialog, for tests; an empty picker brings it back.
void setImagePicker(Picker picker);

} // namespace FileDialogs
