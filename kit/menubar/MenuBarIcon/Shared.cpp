/*
 * Keeps what the hub and the icon apps have in common: the root folder of this process, the files
 * under it, a defaults suite with one key per bundle, and the notices that announce changes. A
 * file is written before its notice is posted, so a listener that reads on the notice does not run
 * ahead of the write. `setShown` and `moved` only work on values in memory; the settings reach the
 * disk when the caller passes them to `save`.
 */
#include "kit/access/Access.h"
#include "kit/basics/SingleInstance.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Notices.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>

#include <algorithm>

namespace LMMenuBar {

namespace {

QMutex rootLock;
// Built on first use, so it does not depend on the order in which statics of other files are set
// up. Hold `rootLock` for every access, and for as long as the returned reference is used.
std::optional<QString>& rootSlot() {
    static std::optional<QString> slot;
    return slot;
}

} // namespace

// The default is worked out on the first call and then kept, so a later change of `HOME` does not
// move the root; `setRoot` does. The result is a copy, which stays valid after the lock is
// released.
QString root() {
    const QMutexLocker lock(&rootLock);
    if (!rootSlot()) rootSlot() = home() + QStringLiteral("/Library/Application Support/Lumora/hub");
    return *rootSlot();
}

void setRoot(const QString& folder) {
    const QMutexLocker lock(&rootLock);
    rootSlot() = folder;
}

QString settingsNotice() {
    static const QString name = QStringLiteral("app.delmar.velta.settings");
    return name;
}

QString registeredNotice() {
    static const QString name = QStringLiteral("app.delmar.velta.icon.registered");
    return name;
}

QString openNotice() {
    static const QString name = QStringLiteral("app.delmar.velta.icon.open");
    return name;
}

// Looked up once per process and possibly null, so each user checks it before use.
Defaults* sharedDefaults() {
    static Defaults* const suite = Defaults::suite(sharedSuite);
    return suite;
}

// None means that no yes or no is stored, either because the key is absent or because it holds
// another type. This lets a caller tell an app that was never asked from one switched off.
std::optional<bool> sharedShow(const QString& bundle) {
    Defaults* d = sharedDefaults();
    if (!d) return std::nullopt;
    const std::optional<Defaults::Value> v = d->object(QStringLiteral("menubar.show.") + bundle);
    if (!v || !std::holds_alternative<bool>(*v)) return std::nullopt;
    return std::get<bool>(*v);
}

void setSharedShow(const QString& bundle, bool show) {
    if (Defaults* d = sharedDefaults()) (void)d->setBool(QStringLiteral("menubar.show.") + bundle, show);
}

// Only a value stored as a whole number counts; a bool or a text under this key gives none.
std::optional<qint64> sharedPriority(const QString& bundle) {
    Defaults* d = sharedDefaults();
    if (!d) return std::nullopt;
    const std::optional<Defaults::Value> v = d->object(QStringLiteral("menubar.priority.") + bundle);
    if (!v || !std::holds_alternative<qint64>(*v)) return std::nullopt;
    return std::get<qint64>(*v);
}

std::optional<QString> sharedGroup(const QString& bundle) {
    Defaults* d = sharedDefaults();
    return d ? d->text(QStringLiteral("menubar.group.") + bundle) : std::nullopt;
}

// When several hosts run, the order of `hostBundles` decides which one is returned.
std::optional<QString> runningHost() {
    for (const QString& host : hostBundles())
        if (LMSingleInstance::other(host, 0)) return host;
    return std::nullopt;
}

// Folds the dot names into green, yellow, red, none and gray, so blue becomes green and orange
// becomes yellow. An unknown or empty name becomes gray, but `none` passes through as itself.
QString normalDot(const QString& dot) {
    if (dot == u"green" || dot == u"blue" || dot == u"purple") return QStringLiteral("green");
    if (dot == u"yellow" || dot == u"orange") return QStringLiteral("yellow");
    if (dot == u"red" || dot == u"none") return dot;
    return QStringLiteral("gray");
}

// The dot is normalised first, so purple reads as "working"; gray and `none` share the last set of
// words. Only the first two letters of the language count: `ru-RU` gives Russian, and a code other
// than ru or id gives English.
QString dotWord(const QString& dot, const QString& lang) {
    struct Words {
        const char* ru;
        const char* en;
        const char* id;
    };
    const QString word = normalDot(dot);
    const Words w = word == u"green"    ? Words{"работает", "working", "berjalan"}
                    : word == u"yellow" ? Words{"ждёт вас", "needs you", "menunggu Anda"}
                    : word == u"red"    ? Words{"сломано", "broken", "rusak"}
                                        : Words{"выключено", "off", "mati"};
    const QString code = lang.left(2);
    return QString::fromUtf8(code == u"ru" ? w.ru : code == u"id" ? w.id : w.en);
}

// The two modes keep opposite lists: `hidden` names the icons that are off, `pinned` those that
// are on. Removing the bundle before appending it keeps it in the list once, at the end. The first
// change in one-icon mode starts from the defaults, so the other default icons stay: hiding a with
// defaults a and b stores just b.
void setShown(const QString& bundle, bool shown, LMMenuBarSettings& settings, bool oneIcon,
              const QStringList& defaultPinned) {
    if (!oneIcon) {
        settings.hidden.removeAll(bundle);
        if (!shown) settings.hidden.append(bundle);
        return;
    }
    QStringList pinned = settings.pinned.value_or(defaultPinned);
    pinned.removeAll(bundle);
    if (shown) pinned.append(bundle);
    settings.pinned = pinned;
}

// `to` is a position in the list as it was before the move. Moving offset 0 of A B C D to 3 takes
// out A, which lies below 3, so the insertion point becomes 3 - 1 = 2 and the result is B C A D.
QStringList moved(const QStringList& items, const QList<qsizetype>& from, qsizetype to) {
    QList<qsizetype> offsets;
    // Offsets outside the list and repeated ones are dropped. Sorting then keeps the moved items
    // in their old order, whatever order they were picked in.
    for (qsizetype at : from)
        if (at >= 0 && at < items.size() && !offsets.contains(at)) offsets.append(at);
    std::sort(offsets.begin(), offsets.end());
    to = std::clamp<qsizetype>(to, 0, items.size());
    QStringList block;
    for (qsizetype at : offsets)
        block.append(items.at(at));
    QStringList rest = items;
    // Taking items out from the highest offset down leaves the lower offsets valid.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
        rest.removeAt(*it);
    const qsizetype below =
        std::count_if(offsets.begin(), offsets.end(), [to](qsizetype at) { return at < to; });
    const qsizetype insert = std::clamp<qsizetype>(to - below, 0, rest.size());
    for (qsizetype i = 0; i < block.size(); ++i)
        rest.insert(insert + i, block.at(i));
    return rest;
}

std::optional<QString> save(const LMMenuBarSettings& s, const QString& root, bool notify) {
    std::optional<QString> failed = writeFile(encode(s.toJson()), settingsFile(root));
    if (notify) Notices::post(settingsNotice(), QString());
    return failed;
}

std::optional<QString> saveHidden(const QStringList& bundles, const QString& root) {
    return writeFile(encode(QJsonArray::fromStringList(bundles)), hiddenFile(root));
}

// Only an explicit false turns the mode off; a missing file, a missing key or a value of another
// type counts as on.
bool oneIcon(const QString& root) {
    const std::optional<QJsonValue> json = readJSON(veltaSettingsFile(root));
    if (!json || !json->isObject()) return true;
    const QJsonValue v = json->toObject().value(QLatin1String("oneIcon"));
    return v.isBool() ? v.toBool() : true;
}

// Checks the bundle before it becomes a file name, and posts the notice only once the record is on
// disk. The record is taken by value so that it can be stamped here without touching the caller's
// copy.
std::optional<QString> registerRecord(LMMenuBarIconRecord record, const QString& root, bool notify) {
    if (!LMAccess::validBundle(record.bundle))
        return QStringLiteral("the bundle id %1 cannot name a file").arg(record.bundle);
    // Seconds with a fraction, so 1500 ms is stored as 1.5; whatever the caller had put in
    // `updated` is replaced.
    record.updated = Clock::shared().now().toMSecsSinceEpoch() / 1000.0;
    if (std::optional<QString> failed = writeFile(encode(record.toJson()), recordFile(root, record.bundle)))
        return failed;
    if (notify) Notices::post(registeredNotice(), record.bundle);
    return std::nullopt;
}

void forget(const QString& bundle, const QString& root) {
    if (LMAccess::validBundle(bundle)) QFile::remove(recordFile(root, bundle));
}

void requestOpen(const QString& bundle) {
    Notices::post(openNotice(), bundle);
}

} // namespace LMMenuBar
