#include "app/backup/Engine.h"

#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"

#include <QRandomGenerator>

namespace {

constexpr qsizetype sampleLines = 5'000;
constexpr qint64 sampleLimit = 1'000'000;

// The files of the listing's first lines that are small enough to read back into memory.
QList<Node> sampleCandidates(const QString& listing) {
    QList<Node> candidates;
    qsizetype lines = 0;
    for (const QStringView line : QStringView(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (++lines > sampleLines) break;
        const std::optional<Node> node = Node::fromJson(line);
        if (!node || node->type != QLatin1String("file")) continue;
        if (node->size && *node->size >= 1 && *node->size < sampleLimit) candidates.append(*node);
    }
    return candidates;
}

// Reads one small file of the latest snapshot back; true when it came back whole (or there is no
// file small enough to try).
QCoro::Task<bool> sampleRestore(Place place, QString password) {
    const QStringList listArgs{QStringLiteral("ls"), QStringLiteral("latest"), QStringLiteral("--json"),
                               QStringLiteral("--recursive")};
    const RunResult listing = co_await Restic::run(place, listArgs, password);
    if (listing.code != 0) co_return false;
    const QList<Node> candidates = sampleCandidates(listing.out);
    if (candidates.isEmpty()) co_return true;

    const Node& chosen = candidates[QRandomGenerator::system()->bounded(candidates.size())];
    const QStringList dumpArgs{QStringLiteral("dump"), QStringLiteral("latest"), chosen.path};
    const RunResult dump = co_await Restic::run(std::move(place), dumpArgs, std::move(password));
    // The bytes as restic wrote them: the decoded text of a binary file says nothing about its length.
    co_return dump.code == 0 && dump.outBytes == *chosen.size;
}

} // namespace

QCoro::Task<> Engine::verify() {
    if (m_running) co_return;
    const std::optional<QString> key = password();
    if (!key) co_return;
    setRunning(true);

    const QList<Place> places = resticPlaces();
    QStringList lines;
    bool allPassed = true;
    for (const Place& place : places) {
        const QString kind = title(place.kind);
        setProgress(localized(QStringLiteral("Проверка целостности")) + QStringLiteral(" · ") + kind);
        const QStringList checkArgs{QStringLiteral("check"), QStringLiteral("--read-data-subset"),
                                    QStringLiteral("5%")};
        const RunResult check = co_await Restic::run(place, checkArgs, *key);
        if (check.code != 0) {
            allPassed = false;
            lines.append(QStringLiteral("❌ ") + kind + QStringLiteral(": ") + Restic::failureText(check));
            continue;
        }
        if (co_await sampleRestore(place, *key)) {
            lines.append(QStringLiteral("✅ ") + kind);
        } else {
            allPassed = false;
            lines.append(QStringLiteral("❌ ") + kind + QStringLiteral(": restore"));
        }
    }

    Settings s = m_settings;
    s.lastCheck = Clock::shared().now();
    setSettings(s);
    // With no place nothing failed: an earlier failure of places since removed no longer stands.
    s = m_settings;
    s.lastCheckOK = allPassed;
    setSettings(s);
    Telegram::send(
        m_settings.telegramChatId,
        (allPassed ? QStringLiteral("🟢 ") : QStringLiteral("🔴 ")) + appName() + QStringLiteral(" — ") +
            localized(QStringLiteral("Проверка копий")) + QStringLiteral(": ") +
            localized(allPassed ? QStringLiteral("всё в порядке") : QStringLiteral("есть ошибки")) +
            QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    setRunning(false);
    setProgress(QString());
}
