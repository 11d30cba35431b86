/*
 * Finds the Russian and English names an app goes by. The `ownNames` without arguments tries its
 * sources in turn: the enclosing `.app` bundle, then the desktop entry for the main bundle's id,
 * and last the process name, used for both languages. The two parsers work on raw bytes and return
 * none when they find no name, which lets the caller move on to its next choice.
 */
#include "kit/access/Access.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace LMMenuBar {

namespace {

constexpr qint64 namesLimit = 1 << 20;

QString processName() {
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) return name;
    // The kernel ends `comm` with a newline, hence the trimming.
    const FileContents comm = readRegularFile(QStringLiteral("/proc/self/comm"), 256);
    return QString::fromUtf8(comm.data).trimmed();
}

std::optional<QString> localized(const QString& bundlePath, const QString& lang) {
    const FileContents file = readRegularFile(bundlePath + QStringLiteral("/Contents/Resources/") + lang +
                                                  QStringLiteral(".lproj/InfoPlist.strings"),
                                              namesLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return localizedName(file.data);
}

} // namespace

// The whole text is searched for the display name before `CFBundleName` is tried, so the display
// name wins wherever it stands in the file. From `CFBundleDisplayName = "Notes";` the result is
// Notes. An empty value does not match, and the next key gets its turn.
std::optional<QString> localizedName(const QByteArray& strings) {
    const QString text = QString::fromUtf8(strings);
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]+\""));
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QRegularExpression line(QRegularExpression::escape(QLatin1String(key)) +
                                      QStringLiteral("\\s*=\\s*\"[^\"]+\""));
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) continue;
        // The key holds no quotes, so the first quoted run in the match is the value; `mid` then
        // takes off its two quotes.
        const QString run = quoted.match(m.captured(0)).captured(0);
        return run.mid(1, run.size() - 2);
    }
    return std::nullopt;
}

Names ownNames(const QString& bundlePath) {
    const std::optional<QVariantMap> info =
        PropertyList::readDict(bundlePath + QStringLiteral("/Contents/Info.plist"));
    std::optional<QString> named;
    if (info) {
        named = PropertyList::string(*info, QStringLiteral("CFBundleDisplayName"));
        if (!named) named = PropertyList::string(*info, QStringLiteral("CFBundleName"));
    }
    // Each language falls back to this name on its own, so a bundle with only an `en.lproj` still
    // gets its Russian name from here.
    const QString base = named.value_or(processName());
    return {localized(bundlePath, QStringLiteral("ru")).value_or(base),
            localized(bundlePath, QStringLiteral("en")).value_or(base)};
}

// Only keys inside `[Desktop Entry]` count, because other groups, such as those for actions, have
// `Name` keys of their own. A plain `Name` is required: with `Name=Notes` and `Name[ru]=Заметки`
// the result is Заметки and Notes, while `Name[ru]` alone gives none.
std::optional<Names> desktopNames(const QByteArray& entry) {
    bool inGroup = false;
    std::optional<QString> plain, ru, en;
    for (const QByteArray& raw : entry.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines without an equals sign as well as those with nothing before it.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Skipped before the slot is filled, so an empty value does not keep a later one of the
        // same key out.
        if (value.isEmpty()) continue;
        // The first of a key counts, as desktop readers take it.
        std::optional<QString>* slot = key == u"Name"       ? &plain
                                       : key == u"Name[ru]" ? &ru
                                       : key == u"Name[en]" ? &en
                                                            : nullptr;
        if (slot && !*slot) *slot = value;
    }
    if (!plain) return std::nullopt;
    return Names{ru.value_or(*plain), en.value_or(*plain)};
}

Names ownNames() {
    const LMBundle main = LMAccess::mainBundle();
    // Climbs from the folder that holds the main file and stops at the first one named `.app`, so
    // the innermost bundle wins when bundles are nested. Without such a folder the climb ends at
    // the root and the desktop entry is tried.
    if (!main.path.isEmpty())
        for (QDir dir = QFileInfo(main.path).absoluteDir(); !dir.isRoot();)
            if (dir.dirName().endsWith(QLatin1String(".app")))
                return ownNames(dir.path());
            else if (!dir.cdUp())
                break;
    if (!main.id.isEmpty()) {
        const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                    main.id + QStringLiteral(".desktop"));
        if (!file.isEmpty()) {
            const FileContents entry = readRegularFile(file, namesLimit);
            // An entry that cannot be read or has no plain name falls through to the process name.
            if (entry.status == FileContents::Status::Read)
                if (std::optional<Names> names = desktopNames(entry.data)) return *names;
        }
    }
    const QString name = processName();
    return {name, name};
}

} // namespace LMMenuBar
