#pragma once

#include "platform/OwnerAuth.h"

// The application's way to ask for the account password: a modal dialog over its windows. A target
// of its own (platform_ui), so that the logic never links the widgets.
namespace OwnerPromptDialog {

// Register it with OwnerAuth::setPrompt at start-up. Without a widget application it reports that
// nobody can be asked.
OwnerAuth::Prompt prompt(OwnerAuth::PromptTexts texts = {});
// Cancels every prompt dialog that is up; register it with OwnerAuth::setPromptCancel.
void cancelAll();

} // namespace OwnerPromptDialog
