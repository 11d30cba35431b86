#pragma once

// The menu-bar application and the self test, which need the desktop's libraries (Qt Gui and Widgets
// among them), live in a module beside the program, loaded only when one of them runs: a command-line
// verb then starts without loading them, which was most of its time. Each entry takes the process's
// command line and gives its exit code.
namespace Launch {

// The module's file name, in the program's own folder.
inline constexpr const char* moduleName = "arkel-app.so";
// The entries' names, looked up in the module.
inline constexpr const char* applicationEntry = "arkelRunApplication";
inline constexpr const char* selfTestEntry = "arkelRunSelfTest";

using Entry = int (*)(int argc, char** argv);

} // namespace Launch

extern "C" {
int arkelRunApplication(int argc, char** argv);
int arkelRunSelfTest(int argc, char** argv);
}
