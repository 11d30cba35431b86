#include "app/common/Keychain.h"
#include "app/envvault/EnvCLI.h"
#include "app/shell/Entry.h"
#include "app/shell/Launch.h"
#include "platform/Fd.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

void say(const QString& text) {
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stderr);
}

// The folder of the program's own file, where its module lies.
std::string programFolder() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Loads the module and runs `entry` with the command line; the process's code.
int runFromModule(const char* entry, int argc, char** argv) {
    const std::string file = programFolder() + '/' + Launch::moduleName;
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto run = module ? reinterpret_cast<Launch::Entry>(::dlsym(module, entry)) : nullptr;
    if (run == nullptr) {
        say(QStringLiteral("Аркел не может запуститься: ") + QString::fromLocal8Bit(::dlerror()));
        return Main::runFailedCode;
    }
    return run(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that has gone makes a write fail instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    (void)raiseDescriptorLimit();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Main::Dispatch dispatch = Main::decide(arguments);
    // The self test checks its data folder and service itself, with its own line and code.
    if (dispatch.mode == Main::Dispatch::Mode::selfTest)
        return runFromModule(Launch::selfTestEntry, argc, argv);
    if (dispatch.mode == Main::Dispatch::Mode::help) {
        std::fputs(qUtf8Printable(Main::helpText()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A test service never reaches the real data folder.
    if (const std::optional<QString> refusal = Keychain::startRefusal()) {
        say(*refusal);
        return 1;
    }
    if (dispatch.mode == Main::Dispatch::Mode::application)
        return runFromModule(Launch::applicationEntry, argc, argv);
    return Main::runCommand(argc, argv,
                            [verb = dispatch.verb, rest = dispatch.rest] { return EnvCLI::run(verb, rest); });
}
