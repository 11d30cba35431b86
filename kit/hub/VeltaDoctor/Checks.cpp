#include "kit/hub/VeltaDoctor.h"
#include "platform/PlatformWords.h"

#include <QRegularExpression>

#include <csignal>

namespace {

using Line = LMVeltaDoctor::Line;
using World = LMVeltaDoctor::World;

constexpr double kToolTime = 10;

// Whether the tool ran to its end: it started, and no signal stopped it at its time-out (these tools
// never exit with those numbers of their own).
bool ran(const LMRun::Out& out) {
    return out.code != 127 && out.code != SIGTERM && out.code != SIGKILL;
}

bool appArmor(World& world) {
    const std::optional<QByteArray> enabled =
        world.read(QStringLiteral("/sys/module/apparmor/parameters/enabled"));
    return enabled && enabled->trimmed() == "Y";
}

// The firmware's variable: four bytes of attributes, then the value, 1 when Secure Boot is on.
bool secureBoot(World& world) {
    const std::optional<QByteArray> variable = world.read(
        QStringLiteral("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
    return variable && variable->size() >= 5 && variable->at(4) == 1;
}

// Whether the file system holding `path` lies on an encrypted device, at any depth below it. `-v`
// leaves a subvolume's "[/@]" off the source.
bool encrypted(World& world, const QString& path) {
    const LMRun::Out source =
        world.run(QStringLiteral("/usr/bin/findmnt"),
                  {QStringLiteral("-nvo"), QStringLiteral("SOURCE"), QStringLiteral("-T"), path}, kToolTime);
    const QString device = source.text.trimmed();
    if (!ran(source) || source.code != 0 || device.isEmpty()) return false;
    const LMRun::Out types = world.run(QStringLiteral("/usr/bin/lsblk"),
                                       {QStringLiteral("-nso"), QStringLiteral("TYPE"), device}, kToolTime);
    if (!ran(types) || types.code != 0) return false;
    for (const QString& type : types.text.split(QLatin1Char('\n')))
        if (type.trimmed() == QLatin1String("crypt")) return true;
    return false;
}

// The suite's two open ports, each followed by no further digit: port 47470 is another port.
bool listensEverywhere(const QString& lsof) {
    static const QRegularExpression ports(QStringLiteral(":(4747|4949)(?![0-9])"));
    for (const QString& line : lsof.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (ports.match(line).hasMatch() && line.contains(QLatin1String("*:"))) return true;
    return false;
}

Line agentLine(const LMAgent::Status& status) {
    if (!status.installed)
        return {true, QStringLiteral("Агент вельты не поставлен (защищённые папки программы не трогают)")};
    if (!status.running) return {false, QStringLiteral("Агент вельты не отвечает")};
    if (!status.fullDisk) return {false, QStringLiteral("Агенту вельты не дан «Полный доступ к диску»")};
    return {true, QStringLiteral("Агент вельты работает, «Полный доступ к диску» есть")};
}

} // namespace

QStringList LMVeltaDoctor::openSecrets(World& world, const QString& config) {
    QStringList open;
    for (const QString& name : world.entries(config)) {
        const QString path = config + QLatin1Char('/') + name + QStringLiteral("/.env.local");
        const std::optional<unsigned> mode = world.mode(path);
        if (mode && (*mode & 0077) != 0) open << path;
    }
    return open;
}

QList<LMVeltaDoctor::Line> LMVeltaDoctor::run(World& world) {
    QList<Line> lines;
    lines << Line{appArmor(world), QStringLiteral("Защита системы (AppArmor)")};
    lines << Line{secureBoot(world), QStringLiteral("Secure Boot")};
    const QString home = world.home();
    lines << Line{encrypted(world, QStringLiteral("/")) && encrypted(world, home),
                  QStringLiteral("LUKS (шифрование диска)")};

    const qsizetype open = openSecrets(world, home + QStringLiteral("/.config")).size();
    lines << (open == 0 ? Line{true, QStringLiteral("Файлы ключей закрыты (600)")}
                        : Line{false, QStringLiteral("Открыты для других: ") + QString::number(open) +
                                          QStringLiteral(" файл(ов) ключей")});

    // lsof exits with 1 when nothing listens at all; only a run that never finished fails the line.
    const LMRun::Out lsof = world.run(
        QStringLiteral("/usr/bin/lsof"),
        {QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN")}, kToolTime);
    lines << Line{ran(lsof) && !listensEverywhere(lsof.text),
                  PlatformWords::apply(QStringLiteral("TESSA и Axis OS слушают только этот Мак"))};

    // A missing index holds no keys; one that is there and cannot be read cannot be vouched for.
    const QString records = world.hubRoot() + QStringLiteral("/records.jsonl");
    const std::optional<QByteArray> knowledge = world.read(records);
    const bool unreadable = !knowledge && world.exists(records);
    lines << Line{!unreadable && !world.looksSecret(QString::fromUtf8(knowledge.value_or(QByteArray()))),
                  QStringLiteral("В общих знаниях нет ключей")};

    if (const std::optional<unsigned> mode = world.mode(world.agentKey())) {
        lines << ((*mode & 0077) == 0 ? Line{true, QStringLiteral("Ключ агента вельты закрыт (600)")}
                                      : Line{false, QStringLiteral("Ключ агента вельты открыт для других")});
    }
    lines << agentLine(world.ping(2));
    return lines;
}
