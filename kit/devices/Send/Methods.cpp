/*
 * Sends a project's build by AirDrop or through iCloud Drive. Both paths refuse unfit project
 * names, find an artefact with `source`, post a running status and start a coroutine that has
 * `prepare` zip an .app bundle or pass another file through unchanged. The copy to iCloud Drive
 * finishes inside its coroutine, while an AirDrop send waits in `m_airdrops` until the service
 * reports back and `airdropEnded` closes it. A path from `prepare` that differs from the artefact
 * marks a temporary archive, and `dropPacked` uses that difference to decide what to delete.
 * Finished sends are recorded through `noteSend`.
 */
#include "kit/devices/Send.h"

#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/FileReveal.h"
#include "platform/Paths.h"
#include "platform/PlatformWords.h"
#include "platform/Process.h"
#include "platform/Sharing.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// Shared by both sending methods for the case where `source` finds nothing.
const QString nothingToSend = QStringLiteral(
    "Нет ни .app, ни собранного apk/ipa. Поставь «На моё устройство» — Кестрин сам соберёт под телефон.");
// Packing a large bundle takes a while; one that takes longer has failed.
constexpr double zipSeconds = 10 * 60;

LMSendStatus statusOf(const QString& method, LMSendStatus::State state, const QString& text) {
    return {method, state, text};
}

// The work folder `prepare` made for an archive, with everything in it; nothing for an artefact sent as
// it is.
void dropPacked(const std::optional<QString>& packed, const QString& artefact) {
    if (!packed || *packed == artefact) return;
    const QString folder = QFileInfo(*packed).absolutePath();
    // The recursive delete goes ahead only in a folder with the prefix `prepare` uses. The two
    // literals have to change together, or archives would stay behind.
    if (QFileInfo(folder).fileName().startsWith(QLatin1String("lm-send-"))) QDir(folder).removeRecursively();
}

} // namespace

// An existing app path wins outright. Otherwise the newest apk or ipa in the project's usual
// output folders is taken, and with no project path or no match the result is empty.
std::optional<QString> LMSend::source(const std::optional<QString>& appPath,
                                      const std::optional<QString>& projectPath) {
    // "Game.app/" names the bundle as "Game.app" does: without the slash it has a name and a suffix.
    if (appPath && QFileInfo::exists(*appPath)) return QDir::cleanPath(*appPath);
    if (!projectPath) return std::nullopt;
    std::optional<QString> best;
    QDateTime bestDate;
    // Each folder is listed without descending into it, which is why the nested ones are named
    // beside "build" itself. A folder that does not exist simply lists nothing.
    for (const char* folder : {"build/app/outputs/flutter-apk", "build/app/outputs/apk/release",
                               "build/ios/ipa", "build", "dist"}) {
        const QDir dir(*projectPath + QLatin1Char('/') + QLatin1String(folder));
        for (const QFileInfo& entry : dir.entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
            const QString suffix = entry.suffix().toLower();
            if (suffix != QLatin1String("apk") && suffix != QLatin1String("ipa")) continue;
            const QDateTime date = entry.lastModified();
            // The first match is taken whatever its date, and a later one replaces it only with a
            // valid and strictly newer date. On equal dates the earlier folder in the list
            // therefore wins, and any valid date beats an invalid one.
            if (!best || (date.isValid() && (!bestDate.isValid() || date > bestDate))) {
                best = entry.filePath();
                bestDate = date;
            }
        }
    }
    return best;
}

// Gives back `path` itself when it is not an .app bundle, the path of a fresh zip when it is, and
// nothing on failure. The caller takes over the zip's folder and removes it through `dropPacked`
// when it is no longer needed.
QCoro::Task<std::optional<QString>> LMSend::prepare(QString path) {
    const QFileInfo bundle(QDir::cleanPath(path));
    if (bundle.suffix() != QLatin1String("app")) co_return path;
    // A new identifier for each call keeps two sends of the same bundle out of each other's
    // folder.
    const QString folder = Paths::temporary() + QStringLiteral("/lm-send-") + upperUuid(newUuid());
    if (!QDir().mkpath(folder)) co_return std::nullopt;
    // Only the last suffix is dropped: "My.Game.app" becomes "My.Game.zip".
    const QString archive = folder + QLatin1Char('/') + bundle.completeBaseName() + QStringLiteral(".zip");
    // From the bundle's parent, so the archive holds the bundle folder itself; links stay links.
    const QString member = bundle.fileName().startsWith(QLatin1Char('-'))
                               ? QStringLiteral("./") + bundle.fileName()
                               : bundle.fileName();
    ExecOptions options{.cwd = bundle.absolutePath(), .timeout = zipSeconds};
    const QStringList arguments{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), archive,
                                member};
    const RunResult zipped = co_await exec(QStringLiteral("/usr/bin/zip"), arguments, std::move(options));
    // A failed or timed-out zip may leave a partial archive, so the whole folder goes before the
    // failure is returned.
    if (zipped.code != 0 || zipped.signalled) {
        QDir(folder).removeRecursively();
        co_return std::nullopt;
    }
    co_return archive;
}

// Writes a history record without a version. `installed` passes over such records because their
// method is not "device".
void LMSend::noteSend(const QString& project, const QString& name, const QString& method,
                      const QString& target, bool ok, const QString& result) {
    note({upperUuid(newUuid()),
          Clock::shared().now(),
          project,
          name,
          method,
          target,
          std::nullopt,
          {},
          ok,
          result},
         std::nullopt);
}

// Returns true when the name fails `safeId`, having already posted the failure, so callers just
// return. Call it before the project name is used for anything else.
bool LMSend::refused(const QString& project, const QString& method) {
    if (LMElsewhere::safeId(project)) return false;
    // Control characters are replaced for display, so a name with a line break still shows on one
    // line. The status itself is stored under the unchanged name.
    QString shown = project;
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control) c = QChar(0xfffd);
    setStatus(project,
              statusOf(method, LMSendStatus::State::failed, QStringLiteral("✗ Недопустимое имя: ") + shown));
    return true;
}

// Does the quick checks at once and leaves packing to the coroutine. Each early return leaves a
// failed status behind, so the person sees why nothing started.
void LMSend::airdrop(const QString& project, const QString& name, const std::optional<QString>& appPath,
                     const std::optional<QString>& projectPath) {
    const QString method = QStringLiteral("airdrop");
    if (refused(project, method)) return;
    const std::optional<QString> artefact = source(appPath, projectPath);
    if (!artefact) {
        setStatus(project, statusOf(method, LMSendStatus::State::failed, nothingToSend));
        return;
    }
    setStatus(project, statusOf(method, LMSendStatus::State::running,
                                QStringLiteral("Упаковываю ") + QFileInfo(*artefact).fileName() +
                                    QStringLiteral("…")));
    [[maybe_unused]] const QCoro::Task<void> started = airdropRun(project, name, *artefact);
}

// Packs the artefact, opens the AirDrop window and returns; the end of the send arrives later
// through the callback.
QCoro::Task<void> LMSend::airdropRun(QString project, QString name, QString artefact) {
    const QPointer<LMSend> self(this);
    const std::optional<QString> packed = co_await prepare(artefact);
    // Nobody is left to receive the archive, so it is removed here. `dropPacked` is a free
    // function and needs no live object.
    if (!self) {
        dropPacked(packed, artefact);
        co_return;
    }
    const QString method = QStringLiteral("airdrop");
    if (!packed) {
        setStatus(project,
                  statusOf(method, LMSendStatus::State::failed,
                           QStringLiteral("Не удалось упаковать ") + QFileInfo(artefact).fileName()));
        co_return;
    }
    std::unique_ptr<SharingService> service = Sharing::airdrop();
    // The archive is kept on this path, because the message sends the person to that very file.
    if (!service || !service->canShare(*packed)) {
        // Sent by hand, then: the person gets the file's place.
        setStatus(project, statusOf(method, LMSendStatus::State::failed,
                                    QStringLiteral("AirDrop недоступен — включи Wi-Fi и Bluetooth. Файл: ") +
                                        *packed));
        co_return;
    }
    // Taken before the service moves into the map: the raw pointer serves as the map key and is
    // still needed for the `share` call.
    SharingService* const key = service.get();
    // Stored before `share` is called, so a report finds its entry. The archive path is kept only
    // if `prepare` made one; an artefact sent as it is leaves it empty, and nothing gets deleted
    // later.
    m_airdrops.emplace(
        key, AirdropSend{std::move(service), project, name, *packed == artefact ? std::nullopt : packed});
    setStatus(project, statusOf(method, LMSendStatus::State::running,
                                QStringLiteral("Выбери устройство в окне AirDrop…")));
    // The text is built inside the callback, and the rest is queued so that `airdropEnded` runs
    // after the callback has returned. The pointer is tested again there, as the object may have
    // gone in the meantime.
    key->share(*packed, [self, key](SharingService::Outcome outcome) {
        const QString text = outcome.ok          ? QStringLiteral("✓ Передано по AirDrop")
                             : outcome.cancelled ? QStringLiteral("Отменено")
                                                 : QStringLiteral("✗ AirDrop: ") + outcome.error;
        QMetaObject::invokeMethod(
            self,
            [self, key, ok = outcome.ok, text] {
                if (self) self->airdropEnded(key, ok, text);
            },
            Qt::QueuedConnection);
    });
}

// Closes one send: deletes its archive, drops its entry, then posts the status and the history
// record. A second report for the same service finds no entry and changes nothing. Cancelling
// counts as not ok, so it ends as `failed` with its own text.
void LMSend::airdropEnded(SharingService* service, bool ok, const QString& text) {
    const auto it = m_airdrops.find(service);
    if (it == m_airdrops.end()) return;
    // Copied out because erasing the entry below destroys the originals.
    const QString project = it->second.project;
    const QString name = it->second.name;
    dropPacked(it->second.packed, {});
    // The service may still be on the stack that reported: let it go later.
    std::unique_ptr<SharingService> done = std::move(it->second.service);
    // The service has already been moved out, so erasing the entry does not destroy it. The queued
    // lambda then holds it until the event loop has run that call.
    m_airdrops.erase(it);
    QMetaObject::invokeMethod(
        this, [gone = std::shared_ptr<SharingService>(std::move(done))] {}, Qt::QueuedConnection);
    setStatus(project, statusOf(QStringLiteral("airdrop"),
                                ok ? LMSendStatus::State::done : LMSendStatus::State::failed, text));
    noteSend(project, name, QStringLiteral("airdrop"), QStringLiteral("AirDrop"), ok, text);
}

// Checks that the iCloud Drive folder exists before looking for an artefact, so a missing drive is
// reported first.
void LMSend::icloud(const QString& project, const QString& name, const std::optional<QString>& appPath,
                    const std::optional<QString>& projectPath) {
    const QString method = QStringLiteral("icloud");
    if (refused(project, method)) return;
    const QString root =
        LMElsewhere::home() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
    if (!QFileInfo::exists(root)) {
        setStatus(
            project,
            statusOf(
                method, LMSendStatus::State::failed,
                PlatformWords::apply(QStringLiteral(
                    "iCloud Drive не включён на этом Маке (Настройки → Apple ID → iCloud → iCloud Drive)"))));
        return;
    }
    const std::optional<QString> artefact = source(appPath, projectPath);
    if (!artefact) {
        setStatus(project, statusOf(method, LMSendStatus::State::failed, nothingToSend));
        return;
    }
    setStatus(project, statusOf(method, LMSendStatus::State::running,
                                QStringLiteral("Копирую ") + QFileInfo(*artefact).fileName() +
                                    QStringLiteral(" в iCloud Drive…")));
    [[maybe_unused]] const QCoro::Task<void> started = icloudRun(project, name, *artefact, root);
}

// Packs, copies in the background, cleans up, then reports. A success is also shown in the file
// manager.
QCoro::Task<void> LMSend::icloudRun(QString project, QString name, QString artefact, QString root) {
    const QPointer<LMSend> self(this);
    const std::optional<QString> packed = co_await prepare(artefact);
    if (!self) co_return;
    // An empty `error` means success, and only then is `destination` filled in.
    struct Copied {
        QString error;
        QString destination;
    };
    const auto copy = [packed, root]() -> Copied {
        // A failed `prepare` travels through the same result as a failed copy, so one place below
        // words every failure.
        if (!packed) return {QStringLiteral("не удалось упаковать"), {}};
        const QString folder = root + QStringLiteral("/Передачи");
        if (!QDir().mkpath(folder)) return {QStringLiteral("не создаётся папка ") + folder, {}};
        const QString destination = folder + QLatin1Char('/') + QFileInfo(*packed).fileName();
        // Copied under a name of its own, then renamed: the sync never takes up half a file.
        const QString partial =
            folder + QStringLiteral("/.") + QFileInfo(*packed).fileName() + QStringLiteral(".part");
        // `QFile::copy` does not overwrite, so a partial file left by an interrupted run would
        // make the copy fail.
        QFile::remove(partial);
        QFile source(*packed);
        if (!source.copy(partial)) return {source.errorString(), {}};
        // `rename` does not overwrite either. An earlier send with the same file name is replaced
        // by this one.
        QFile::remove(destination);
        QFile moved(partial);
        if (!moved.rename(destination)) {
            QFile::remove(partial);
            return {moved.errorString(), {}};
        }
        return {{}, destination};
    };
    const Copied copied = co_await Background::run(copy);
    // Comes after the copy has finished reading the archive and before the check on `self`, so the
    // archive goes even if the object did.
    dropPacked(packed, artefact);
    if (!self) co_return;
    const QString method = QStringLiteral("icloud");
    const bool ok = copied.error.isEmpty();
    const QString text = ok ? QStringLiteral("✓ В iCloud Drive → Передачи → ") +
                                  QFileInfo(copied.destination).fileName() +
                                  QStringLiteral(" (выгрузится сам)")
                            : QStringLiteral("✗ iCloud Drive: ") + copied.error;
    setStatus(project, statusOf(method, ok ? LMSendStatus::State::done : LMSendStatus::State::failed, text));
    noteSend(project, name, method, QStringLiteral("iCloud Drive"), ok, text);
    if (ok) FileReveal::show(copied.destination);
}
