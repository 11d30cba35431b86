#pragma once

// SIGTERM ends the application as its quit entry does (LMQuit::quit), on the main thread. Once, after
// the application object exists.
void quitOnTermination();
