/*
 * Checks the arguments of the env-get command and answers only on the error stream: code 2 unless
 * there is exactly one valid name, code 4 once that check passes.
 */
#include "EnvVault.h"

#include "Fd.h"

namespace EnvCLI {

int get(const QStringList& arguments, Streams streams) {
    const auto say = [&](const QString& text) {
        const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
        (void)writeAll(streams.err, bytes.constData(), static_cast<size_t>(bytes.size()));
    };
    if (arguments.size() != 1 || !EnvStore::validName(arguments.first())) {
        say(QStringLiteral("Как: Arkel env-get ИМЯ"));
        return 2;
    }
    say(QStringLiteral("Аркел не запущен"));
    return 4;
}

} // namespace EnvCLI
