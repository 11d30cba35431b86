#pragma once

#include <functional>

// SIGTERM runs `handler` on the main thread, through a pipe the signal handler writes to. Once, after
// the application object exists; false when no pipe could be had (SIGTERM then keeps its default).
bool onTermination(std::function<void()> handler);
