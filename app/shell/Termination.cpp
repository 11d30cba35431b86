/*
 * Hands termination to LMQuit::quit; a call made before the application exists leaves the flag
 * unset, so a later one still works.
 */
#include "app/shell/Termination.h"

#include "kit/basics/Quit.h"
#include "platform/Termination.h"

#include <QCoreApplication>

void quitOnTermination() {
    static bool done = false;
    if (done || QCoreApplication::instance() == nullptr) return;
    // Set before the attempt, so a failure warns once and is not retried.
    done = true;
    if (!onTermination(&LMQuit::quit)) qWarning("SIGTERM keeps its default action: no pipe for it");
}
