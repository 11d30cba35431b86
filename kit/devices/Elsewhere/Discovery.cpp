/*
 * Finds the person's other devices and works out what can be installed on each kind. Macs come
 * from the node app's local HTTP interface, phones from the installer's saved file merged with its
 * live listing, and readiness from another of its files plus a check for build.sh. The parsers
 * skip entries they cannot use, and an unavailable source becomes a note for the reader. refresh
 * lets one run at a time through and refreshRun gathers both sources side by side, then publishes
 * devices, notes and readiness together with one changed signal. demo fills the same members with
 * samples.
 */
#include "kit/devices/Elsewhere.h"

#include "kit/devices/Elsewhere/Node.h"
#include "kit/devices/Elsewhere/Read.h"
#include "kit/devices/Macs.h"
#include "kit/devices/Send.h"

#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/PlatformWords.h"
#include "platform/Process.h"
#include "platform/Setting.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Shared by refreshRun and demo, so the sample card reads like a real one.
const QString macReady = PlatformWords::apply(
    QStringLiteral("Тот Мак сам соберёт из общего кода и поставит в «Программы» (build.sh --install)"));
const QString kestrinFolder = QStringLiteral("/Library/Application Support/Кестрин");
const QString middot = QStringLiteral(" · ");
// A node seen less than 90 seconds ago counts as online; at exactly 90 seconds it is offline.
constexpr qint64 onlineMs = 90'000;
// The installer's listing is given this long; then it counts as having printed nothing.
constexpr double listingSeconds = 30;

// The whole part of a number as text; values beyond 64 bits show as the largest.
QString wholePart(double value) {
    // Converting a double outside the 64-bit range is undefined, so large values are caught just
    // below that limit. An ordinary 820.7 becomes "820".
    if (value >= 9.2e18) return QString::number(std::numeric_limits<qint64>::max());
    return QString::number(static_cast<qint64>(std::trunc(value)));
}

// Being local to the function, the setting is built at the first call and so exists whenever
// home() needs it.
Setting<QString>& homeSetting() {
    static Setting<QString> setting;
    return setting;
}

} // namespace

QString LMDevice::raw(Kind kind) {
    switch (kind) {
    case Kind::mac:
        return QStringLiteral("mac");
    case Kind::iphone:
        return QStringLiteral("iphone");
    case Kind::android:
        return QStringLiteral("android");
    }
    // Reached only by a value outside the enumerators, which then gives empty text; the switches
    // in icon and typeName end the same way.
    return {};
}

// Inverts raw by trying each kind, so the two cannot drift apart in spelling. The match is exact:
// "Android" with a capital gives nothing. A new kind must be added to this list as well as to the
// switches.
std::optional<LMDevice::Kind> LMDevice::kindFrom(const QString& raw) {
    for (const Kind kind : {Kind::mac, Kind::iphone, Kind::android})
        if (LMDevice::raw(kind) == raw) return kind;
    return std::nullopt;
}

QString LMDevice::icon(Kind kind) {
    switch (kind) {
    case Kind::mac:
        return QStringLiteral("💻");
    case Kind::iphone:
        return QStringLiteral("🍎");
    case Kind::android:
        return QStringLiteral("🤖");
    }
    return {};
}

QString LMDevice::typeName(Kind kind) {
    switch (kind) {
    case Kind::mac:
        return PlatformWords::apply(QStringLiteral("Мак"));
    case Kind::iphone:
        return QStringLiteral("iPhone");
    case Kind::android:
        return QStringLiteral("Android");
    }
    return {};
}

QString LMElsewhere::home() {
    return homeSetting().get([] { return Paths::home(); });
}

int LMElsewhere::kordanPort() {
    return LMMacs::kordanPort.load();
}

void LMElsewhere::setKordanPort(int port) {
    LMMacs::kordanPort.store(port);
}

// The system-wide Applications folder is tried before the one in the home folder, so its copy wins
// when both exist. A folder, or a file without execute permission, does not count.
std::optional<QString> LMElsewhere::kestBin() {
    const QString tail = QStringLiteral("/Applications/Кестрин.app/Contents/MacOS/kestrin");
    for (const QString& path : {tail, home() + tail}) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) return path;
    }
    return std::nullopt;
}

// Parsers drop entries that fail this, so later code can put an id in a path or an argument list.
// Dots inside a name are fine: "a..b" passes, while ".." and "a/b" do not. Control characters
// include tab and newline; spaces and non-Latin letters are accepted.
bool LMElsewhere::safeId(const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") ||
        id.startsWith(QLatin1Char('-')))
        return false;
    return std::none_of(id.begin(), id.end(), [](QChar c) {
        return c == QLatin1Char('/') || c.category() == QChar::Other_Control;
    });
}

// Rounds down in each unit: 90000 ms is 1 minute, 59 minutes still show as minutes, and 60 become
// 1 hour. Hours run up to 2879 minutes, shown as 47, and 2880 become 2 days, so a single day is
// never shown.
QString LMElsewhere::ago(double ms) {
    const double minutesExact = std::trunc(ms / 60000);
    // Not-a-number and values beyond 64 bits are settled before the cast, which would be undefined
    // for them. Zero and negative results show as 1 minute below.
    const qint64 minutes = std::isnan(minutesExact)  ? 0
                           : minutesExact >= 9.2e18  ? std::numeric_limits<qint64>::max()
                           : minutesExact <= -9.2e18 ? 0
                                                     : static_cast<qint64>(minutesExact);
    if (minutes <= 59) return QString::number(std::max<qint64>(minutes, 1)) + QStringLiteral(" мин назад");
    if (minutes <= 2879) return QString::number(minutes / 60) + QStringLiteral(" ч назад");
    return QString::number(minutes / 1440) + QStringLiteral(" дн назад");
}

// Returns the nodes after the first. An unreadable body and a list with just the answering Mac
// both give an empty result, which macs() turns into a note.
QList<LMDevice> LMElsewhere::parseNodes(const QByteArray& body, qint64 nowMs) {
    const std::optional<QJsonArray> list = LMRead::objects(body);
    if (!list || list->size() < 2) return {};
    const QJsonArray& nodes = *list;
    QList<LMDevice> macs;
    // The first node is the Mac that answers.
    for (qsizetype i = 1; i < nodes.size(); ++i) {
        const QJsonObject node = nodes[i].toObject();
        if (!node.value(QLatin1String("id")).isString()) continue;
        const QString id = node.value(QLatin1String("id")).toString();
        if (!safeId(id)) continue;
        const QJsonValue seenValue = node.value(QLatin1String("seen"));
        // A missing time counts as 0, which makes the age equal to the current time and the Mac
        // offline. A time ahead of this clock gives a negative age and counts as online.
        const double seen = seenValue.isDouble() ? seenValue.toDouble() : 0;
        const double age = static_cast<double>(nowMs) - seen;

        QStringList parts;
        const QJsonValue disk = node.value(QLatin1String("diskFreeGB"));
        if (disk.isDouble() && disk.toDouble() > 0)
            parts.append(QStringLiteral("свободно ") + wholePart(disk.toDouble()) + QStringLiteral(" ГБ"));
        const QJsonValue doing = node.value(QLatin1String("doing"));
        if (doing.isArray() && !doing.toArray().isEmpty()) {
            const QJsonArray list = doing.toArray();
            // The first activity is shown only if the whole array is text; one element of another
            // type drops the fact, not the Mac.
            if (std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isString(); }))
                parts.append(list.first().toString());
        }
        // Added for offline Macs alone, and only when a real time was given, as an age counted
        // from 0 would say nothing useful.
        if (seen > 0 && age >= onlineMs) parts.append(QStringLiteral("был ") + ago(age));

        const QJsonValue name = node.value(QLatin1String("name"));
        // Without a name the id is shown, so a row always has a name field taken from the node.
        macs.append(LMDevice{id, name.isString() ? name.toString() : id, LMDevice::Kind::mac, age < onlineMs,
                             parts.join(middot)});
    }
    return macs;
}

// Reads the phones the installer has saved. They are all returned as offline, because the file
// cannot tell who is connected now; mergePhones raises the flag for those in the live listing.
QList<LMDevice> LMElsewhere::parseKnown(const QByteArray& bytes) {
    const std::optional<QJsonArray> list = LMRead::objects(bytes);
    if (!list) return {};
    QList<LMDevice> phones;
    for (const QJsonValue& element : *list) {
        const QJsonValue deviceValue = element.toObject().value(QLatin1String("device"));
        if (!deviceValue.isObject()) continue;
        const QJsonObject device = deviceValue.toObject();
        if (!device.value(QLatin1String("id")).isString()) continue;
        const QString id = device.value(QLatin1String("id")).toString();
        if (!safeId(id)) continue;
        // Only a JSON true excludes the entry; a missing field or text such as "true" keeps it.
        if (device.value(QLatin1String("emulator")) == QJsonValue(true)) continue;
        // Anything but exactly "android" is taken as an iPhone, a missing kind included.
        const LMDevice::Kind kind =
            device.value(QLatin1String("kind")) == QJsonValue(QStringLiteral("android"))
                ? LMDevice::Kind::android
                : LMDevice::Kind::iphone;
        QStringList parts;
        for (const char* field : {"model", "os"}) {
            const QJsonValue value = device.value(QLatin1String(field));
            if (value.isString() && !value.toString().isEmpty()) parts.append(value.toString());
        }
        const QJsonValue name = device.value(QLatin1String("name"));
        phones.append(LMDevice{id, name.isString() ? name.toString() : id, kind, false, parts.join(middot)});
    }
    return phones;
}

// Expects lines shaped as kind, name and optional facts, separated by " · ", then the id in square
// brackets. "iPhone · Test · iOS 27 [ab12]" gives an iPhone named Test with detail "iOS 27" and id
// ab12. Other lines, such as headings, are skipped.
QList<LMDevice> LMElsewhere::parseLive(const QString& text) {
    QList<LMDevice> phones;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The last bracket is used, so a name may contain brackets of its own.
        const qsizetype open = line.lastIndexOf(QLatin1Char('['));
        if (open < 0 || !line.endsWith(QLatin1Char(']'))) continue;
        // "]" alone, or "[" as the final character's own bracket, holds no id.
        if (open + 1 > line.size() - 1) continue;
        // The length leaves out both brackets: in "x · y [ab]" the size is 10 and the bracket is
        // at 6, so 2 characters are taken from position 7.
        const QString id = line.mid(open + 1, line.size() - 1 - open - 1);
        // Also drops a line ending in "[]", whose id is empty.
        if (!safeId(id)) continue;
        const QStringList pieces = LMRead::trimBlanks(line.left(open)).split(middot);
        if (pieces.size() < 2) continue;
        const LMDevice::Kind kind = pieces[0].toLower().contains(QLatin1String("android"))
                                        ? LMDevice::Kind::android
                                        : LMDevice::Kind::iphone;
        // Being listed is what makes a phone online; facts after the name are joined again with
        // the same separator.
        phones.append(LMDevice{id, pieces[1], kind, true, pieces.mid(2).join(middot)});
    }
    return phones;
}

// Joins both lists by id. A phone in both keeps its saved name and kind but takes the live detail,
// even an empty one, and becomes online. One that is only saved stays as it was, offline.
QList<LMDevice> LMElsewhere::mergePhones(const QList<LMDevice>& known, const QList<LMDevice>& live) {
    QList<LMDevice> merged;
    QSet<QString> knownIds;
    for (const LMDevice& phone : known) {
        knownIds.insert(phone.id);
        const auto same =
            std::find_if(live.begin(), live.end(), [&](const LMDevice& l) { return l.id == phone.id; });
        if (same == live.end()) {
            merged.append(phone);
        } else {
            merged.append(LMDevice{phone.id, phone.name, phone.kind, true, same->detail});
        }
    }
    for (const LMDevice& phone : live) {
        if (knownIds.contains(phone.id)) continue;
        // parseKnown has already dropped saved emulators, so their ids are not in knownIds and
        // they would come back here. The listing has no emulator flag, so the name decides.
        if (phone.name.toLower().contains(QStringLiteral("эмулятор"))) continue;
        merged.append(phone);
    }
    // Connected phones come first, then order by name; the stable sort keeps equal ones as they
    // were merged.
    std::stable_sort(merged.begin(), merged.end(), [](const LMDevice& a, const LMDevice& b) {
        if (a.online != b.online) return a.online;
        return a.name < b.name; // UTF-16 code units, so capitals first and case counts
    });
    return merged;
}

// Fills the two phone kinds; refreshRun adds the Mac entry. Bytes that are not a JSON object end
// up as an unknown project, so both kinds are marked missing rather than left out.
LMReadiness LMElsewhere::parseReadiness(const QByteArray& bytes, const QString& project) {
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonValue projects = root.value(QStringLiteral("проекты"));
    const QJsonValue entryValue = projects.isObject() ? projects.toObject().value(project) : QJsonValue();
    LMReadiness ready;
    const std::pair<LMDevice::Kind, QString> kinds[] = {{LMDevice::Kind::iphone, QStringLiteral("ios")},
                                                        {LMDevice::Kind::android, QStringLiteral("android")}};
    for (const auto& [kind, key] : kinds) {
        if (!entryValue.isObject()) {
            ready.insert(kind, {QStringLiteral("Кестрин не знает этот проект"), false, true});
            continue;
        }
        const QJsonValue platform = entryValue.toObject().value(key);
        if (!platform.isObject()) {
            ready.insert(kind, {QStringLiteral("Нет версии для ") + LMDevice::typeName(kind), false, true});
            continue;
        }
        const QJsonObject p = platform.toObject();
        const QJsonValue text = p.value(QStringLiteral("текст"));
        // Any state other than the ready one counts as needing a build, an absent state included,
        // so a doubtful case leads to the question and not to a surprise build.
        const bool heavy = p.value(QStringLiteral("состояние")) != QJsonValue(QStringLiteral("готово"));
        ready.insert(kind, {text.isString() ? text.toString() : QString(), heavy, false});
    }
    return ready;
}

// Each way of failing has its own note and an empty list: no token, no answer, or a status other
// than 200. The token is checked first, so without one no request is sent.
QCoro::Task<LMElsewhere::Found> LMElsewhere::macs() {
    const std::optional<QString> token = co_await LMRead::kordanToken(home());
    if (!token)
        co_return Found{
            {},
            PlatformWords::apply(QStringLiteral("💻 Кордан не настроен на этом Маке — другие Маки не видны "
                                                "(~/Projects/kordan → ./build.sh --install)"))};
    // The 3 seconds also bound how long a node app that hangs can hold up the refresh waiting for
    // this task.
    LMNode::Call call{
        .path = QStringLiteral("/api/nodes"), .token = *token, .timeout = std::chrono::seconds(3)};
    const LMNode::Reply reply = co_await LMNode::send(std::move(call));
    if (!reply.answered)
        co_return Found{{},
                        PlatformWords::apply(
                            QStringLiteral("💻 Кордан не запущен — другие Маки не видны. Открой «Кордан»."))};
    if (reply.status != 200)
        co_return Found{{},
                        PlatformWords::apply(QStringLiteral("💻 Кордан ответил ") +
                                             QString::number(reply.status) +
                                             QStringLiteral(" — другие Маки не видны"))};
    // Whole seconds scaled to milliseconds, the unit in which parseNodes compares ages with
    // onlineMs.
    const qint64 now = Clock::shared().now().toSecsSinceEpoch() * 1000;
    Found found{parseNodes(reply.body, now), std::nullopt};
    if (found.devices.isEmpty())
        found.note = PlatformWords::apply(QStringLiteral(
            "💻 В Кордане пока нет других Маков — подключи их кодом в Кордане («Безопасность»)"));
    co_return found;
}

// Without the tool the saved file is not read either, so no phones are shown. With the tool but no
// file, the live listing alone fills the result.
LMElsewhere::Found LMElsewhere::phones() {
    const std::optional<QString> tool = kestBin();
    if (!tool)
        return {{}, QStringLiteral("📱 Кестрин не установлен — телефоны не видны (~/Projects/kestrin)")};
    const QList<LMDevice> known = parseKnown(
        LMRead::file(home() + kestrinFolder + QStringLiteral("/устройства.json")).value_or(QByteArray()));
    ExecOptions options{.timeout = listingSeconds};
    const RunResult listing = execBlocking(*tool, {QStringLiteral("devices")}, std::move(options));
    // A listing cut short by its time-out printed nothing usable.
    const QList<LMDevice> live = listing.signalled ? QList<LMDevice>() : parseLive(listing.out);
    return {mergePhones(known, live), std::nullopt};
}

// One run at a time, with room for one waiting project where the latest request wins. If B and
// then C are asked for while A runs, only C follows. Asking for A again leaves a waiting request
// untouched.
void LMElsewhere::refresh(const QString& project) {
    if (m_loading) {
        if (m_refreshing != project) m_queuedRefresh = project;
        return;
    }
    // Set before the signal, so a listener that calls refresh from it meets the guard above
    // instead of starting a second run.
    m_loading = true;
    m_refreshing = project;
    emit changed();
    // The coroutine starts at the call and goes on after this task object is destroyed, so nothing
    // has to wait for it.
    [[maybe_unused]] const QCoro::Task<void> started = refreshRun(project);
}

// The project is taken by value because the coroutine outlives the caller's reference.
QCoro::Task<void> LMElsewhere::refreshRun(QString project) {
    // Started before the phones are gathered, so the request and the listing overlap and the total
    // is near the longer of the two.
    QCoro::Task<Found> macsTask = macs();
    const QString readinessPath = home() + kestrinFolder + QStringLiteral("/готовность.json");
    struct Gathered {
        Found phones;
        LMReadiness readiness;
    };
    // Runs on a worker thread because phones() blocks. It captures copies and uses static
    // functions only, so it touches no member of this object.
    const auto gather = [readinessPath, project] {
        Gathered g{phones(), {}};
        if (const std::optional<QByteArray> bytes = LMRead::file(readinessPath))
            g.readiness = parseReadiness(*bytes, project);
        return g;
    };
    // Made before the first suspension: the object may be destroyed while either result is
    // awaited, and the check below then leaves before a member is used.
    const QPointer<LMElsewhere> self(this);
    Gathered gathered = co_await Background::run(gather);
    const Found macsFound = co_await std::move(macsTask);
    if (!self) co_return;

    // From here to the signal nothing suspends, so views never see the new devices with old notes
    // or readiness. A source that failed contributes an empty list, and its earlier devices
    // disappear.
    m_devices = macsFound.devices + gathered.phones.devices;
    m_notes.clear();
    for (const std::optional<QString>& note : {macsFound.note, gathered.phones.note})
        if (note) m_notes.append(*note);
    const QFileInfo build(home() + QStringLiteral("/Projects/") + project + QStringLiteral("/build.sh"));
    // A project name that safeId refuses, such as one with a slash, counts as having no build.sh.
    // Otherwise the script must be an executable file, and the Mac entry is then marked heavy
    // since that Mac builds first.
    if (safeId(project) && build.isFile() && build.isExecutable())
        gathered.readiness.insert(LMDevice::Kind::mac, {macReady, true, false});
    else
        gathered.readiness.insert(
            LMDevice::Kind::mac,
            {PlatformWords::apply(QStringLiteral("У проекта нет build.sh — на Мак ставить нечем")), false,
             true});
    // Replaces the entry of this project only; readiness gathered earlier for others stays.
    m_ready.insert(project, gathered.readiness);
    // Cleared before the signal and the queued call, which would otherwise be turned away by the
    // guard in refresh.
    m_loading = false;
    m_refreshing.reset();
    emit changed();
    // The exchange empties the queue before the next run begins, so a waiting request runs once.
    if (const std::optional<QString> next = std::exchange(m_queuedRefresh, std::nullopt)) refresh(*next);
}

// The samples cover different rows: a Mac with a running install, an iPhone with a finished one,
// and an offline Android phone whose build is missing. The book is switched first because a device
// list that hears the change saves new devices to it.
void LMElsewhere::demo(const QString& project) {
    // Demo devices stay out of the real book.
    LMSend::useDemoFile();
    m_devices = {
        LMDevice{QStringLiteral("studio"), QStringLiteral("Mac Studio"), LMDevice::Kind::mac, true,
                 QStringLiteral("свободно 820 ГБ")},
        LMDevice{QStringLiteral("ip"), QStringLiteral("iPhone Алекса"), LMDevice::Kind::iphone, true,
                 QStringLiteral("iPhone 17 Pro Max · iOS 27.0.1 · Wi-Fi")},
        LMDevice{QStringLiteral("px"), QStringLiteral("Pixel 9"), LMDevice::Kind::android, false,
                 QStringLiteral("Android 16")},
    };
    m_notes.clear();
    m_ready.insert(project, {{LMDevice::Kind::mac, {macReady, true, false}},
                             {LMDevice::Kind::iphone, {QStringLiteral("готово к установке"), false, false}},
                             {LMDevice::Kind::android,
                              {QStringLiteral("сборки нет — соберу при установке (~7 мин)"), true, false}}});
    // Keys combine project and device, so these jobs belong to this project alone. The running job
    // has an empty result, the finished one has no lines.
    setJobs({{key(project, QStringLiteral("studio")),
              {LMInstallJob::State::running,
               {QStringLiteral("Отдаю Кордану: собрать и поставить на «Mac Studio»…"),
                PlatformWords::apply(QStringLiteral("Тот Мак принял")), QStringLiteral("Собирает и ставит…")},
               {}}},
             {key(project, QStringLiteral("ip")),
              {LMInstallJob::State::done, {}, QStringLiteral("✓ Установлено на «iPhone Алекса»")}}});
    // Inserted directly, so the signal below is what tells views that the panel is open.
    m_open.insert(project);
    emit changed();
}
