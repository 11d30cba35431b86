// A small kit program (not a test) for the look sharing tests: it tells where its shared look file is,
// or publishes a look from its own defaults, as a suite app would after the person changed it.
#include "kit/look/Look.h"
#include "kit/look/LookBridge.h"
#include "platform/Defaults.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

// publisher path
// publisher publish <style> <glass> [off]
// publisher watch: follows the shared look; prints "ready", then "applied <the look's JSON>" at each apply
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Defaults::setStandardDomain(QStringLiteral("publisher"));
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("path")) {
        const std::optional<QString> path = LMEnvironmentLook::path();
        say(path ? QLatin1Char('[') + *path + QLatin1Char(']') : QStringLiteral("none"));
        say(QLatin1Char('[') + LMLookBridge::path() + QLatin1Char(']'));
        return 0;
    }
    if (args.value(0) == QLatin1String("publish") && args.size() >= 3) {
        Look& look = Look::shared();
        if (args.value(3) == QLatin1String("off")) look.setTogether(false);
        look.setStyle(args.at(1));
        look.setGlass(args.at(2).toDouble());
        look.publishEnvironment();
        say(QStringLiteral("published"));
        return 0;
    }
    if (args.value(0) == QLatin1String("watch")) {
        Look& look = Look::shared();
        look.setOnApply([&look] {
            say(QStringLiteral("applied ") + QString::fromUtf8(look.snapshotChoice().encode().value_or("")));
        });
        say(QStringLiteral("ready"));
        return app.exec();
    }
    return 2;
}
