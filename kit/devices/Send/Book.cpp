/*
 * Keeps the send book: reads it from its JSON file, adds sends and devices in memory and writes it
 * back. A finished install arrives through the hook set by attach(), becomes a record in
 * recordInstall() and passes to note(), which stores it, remembers the device and calls save().
 * Under a file lock, save() merges what the file holds by then into the book, replaces the file
 * and only afterwards adopts the merged book. Decoding is all or nothing, so a file with one bad
 * entry is set aside whole instead of being merged in part.
 */
#include "kit/devices/Send.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/IsoDate.h"
#include "platform/Paths.h"
#include "platform/Setting.h"
#include "platform/Sharing.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Far above 200 records; a larger file is no book of ours.
constexpr qint64 bookLimit = qint64(8) << 20;

// One setting for the whole process, shared by file() and setFile(); as a function-local static it
// is built on first use, whatever the order of static initialisation.
Setting<QString>& fileSetting() {
    static Setting<QString> setting;
    return setting;
}

// A missing key reads as an undefined value and fails the same test as a wrong type. An empty
// string is a valid text.
std::optional<QString> text(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Only the form the book is written in: whole seconds, UTC.
std::optional<QDateTime> dateIn(const QJsonObject& object, const char* key) {
    const std::optional<QString> value = text(object, key);
    if (!value || !value->endsWith(QLatin1Char('Z'))) return std::nullopt;
    return parseIsoDate(*value);
}

// Gives each record an id of its own. merged() tells records apart by id alone, so two sends alike
// in every other field both stay in the book.
LMSendRecord record(const QString& project, const QString& name, const QDateTime& date, QString method,
                    QString target, std::optional<QString> deviceId, QString version, bool ok,
                    QString result) {
    return {upperUuid(newUuid()),
            date,
            project,
            name,
            std::move(method),
            std::move(target),
            std::move(deviceId),
            std::move(version),
            ok,
            std::move(result)};
}

} // namespace

// A method outside the table gets a plain bullet, so a record with an unknown method can still be
// shown.
QString LMSendRecord::icon() const {
    static const QHash<QString, QString> icons{
        {QStringLiteral("device"), QStringLiteral("📲")}, {QStringLiteral("airdrop"), QStringLiteral("📤")},
        {QStringLiteral("link"), QStringLiteral("🔗")},   {QStringLiteral("icloud"), QStringLiteral("☁️")},
        {QStringLiteral("wifi"), QStringLiteral("📶")},
    };
    return icons.value(method, QStringLiteral("•"));
}

QJsonObject LMSendRecord::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},           {QStringLiteral("date"), isoDate(date)},
                       {QStringLiteral("project"), project}, {QStringLiteral("name"), name},
                       {QStringLiteral("method"), method},   {QStringLiteral("target"), target},
                       {QStringLiteral("version"), version}, {QStringLiteral("ok"), ok},
                       {QStringLiteral("result"), result}};
    // Left out when absent, not written as null: fromJson() accepts a missing key or a string here
    // and rejects the record for anything else.
    if (deviceId) object.insert(QStringLiteral("deviceId"), *deviceId);
    return object;
}

// Checks every field before building anything, so the dereferences below cannot meet an empty
// optional. The initialiser goes by position and must follow the order of the struct's fields.
std::optional<LMSendRecord> LMSendRecord::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = text(o, "id"), project = text(o, "project"), name = text(o, "name"),
               method = text(o, "method"), target = text(o, "target"), version = text(o, "version"),
               result = text(o, "result");
    const std::optional<QDateTime> when = dateIn(o, "date");
    const QJsonValue ok = o.value(QLatin1String("ok"));
    const QJsonValue device = o.value(QLatin1String("deviceId"));
    if (!id || !project || !name || !method || !target || !version || !result || !when || !ok.isBool() ||
        !(device.isUndefined() || device.isString()))
        return std::nullopt;
    return LMSendRecord{*id,
                        *when,
                        *project,
                        *name,
                        *method,
                        *target,
                        device.isString() ? std::optional<QString>(device.toString()) : std::nullopt,
                        *version,
                        ok.toBool(),
                        *result};
}

QJsonObject LMKnownDevice::toJson() const {
    QJsonObject object{
        {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("kind"), kind}};
    // A device that was seen but never sent to has no date, and its key is left out.
    if (last) object.insert(QStringLiteral("last"), isoDate(*last));
    return object;
}

std::optional<LMKnownDevice> LMKnownDevice::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = text(o, "id"), name = text(o, "name"), kind = text(o, "kind");
    if (!id || !name || !kind) return std::nullopt;
    std::optional<QDateTime> last;
    // A missing date is fine, but one that is present and does not parse rejects the device, and
    // through decode() the whole book.
    if (o.contains(QLatin1String("last"))) {
        last = dateIn(o, "last");
        if (!last) return std::nullopt;
    }
    return LMKnownDevice{*id, *name, *kind, last};
}

// Both arrays keep the order of their lists, which carries meaning: devices as first remembered,
// sends oldest first.
QByteArray LMSendBook::encode() const {
    QJsonArray deviceArray;
    for (const LMKnownDevice& device : devices)
        deviceArray.append(device.toJson());
    QJsonArray historyArray;
    for (const LMSendRecord& record : history)
        historyArray.append(record.toJson());
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), deviceArray},
                                     {QStringLiteral("history"), historyArray}})
        .toJson(QJsonDocument::Indented);
}

// Bytes that are not JSON give a null document, which fails the object test. Callers must treat
// nullopt as "not understood", not as "empty": save() puts such a file aside before writing, while
// the constructor begins with an empty book.
std::optional<LMSendBook> LMSendBook::decode(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonValue devices = document.object().value(QLatin1String("devices"));
    const QJsonValue history = document.object().value(QLatin1String("history"));
    if (!devices.isArray() || !history.isArray()) return std::nullopt;
    LMSendBook book;
    for (const QJsonValue& value : devices.toArray()) {
        const std::optional<LMKnownDevice> device = LMKnownDevice::fromJson(value);
        if (!device) return std::nullopt;
        book.devices.append(*device);
    }
    for (const QJsonValue& value : history.toArray()) {
        const std::optional<LMSendRecord> record = LMSendRecord::fromJson(value);
        if (!record) return std::nullopt;
        book.history.append(*record);
    }
    return book;
}

// Starts from `mine` and only adds to it, so a device removed in memory comes back as long as the
// file still lists it. For a device on both sides, the name and kind of `mine` stay and only the
// date may move.
LMSendBook LMSendBook::merged(const LMSendBook& mine, const LMSendBook& disk) {
    LMSendBook book = mine;
    for (const LMKnownDevice& other : disk.devices) {
        const auto same = std::find_if(book.devices.begin(), book.devices.end(),
                                       [&](const LMKnownDevice& d) { return d.id == other.id; });
        if (same == book.devices.end())
            book.devices.append(other);
        else if (other.last && (!same->last || *same->last < *other.last))
            same->last = other.last;
    }
    // Collected before the disk's records are added; of two records with one id, the one in `mine`
    // stays.
    QSet<QString> ids;
    for (const LMSendRecord& record : book.history)
        ids.insert(record.id);
    for (const LMSendRecord& record : disk.history)
        if (!ids.contains(record.id)) book.history.append(record);
    // The sort has to come before the cut, which assumes that the oldest records stand first.
    // Being stable, it keeps records of the same date in their order, ours before the disk's.
    std::stable_sort(book.history.begin(), book.history.end(),
                     [](const LMSendRecord& a, const LMSendRecord& b) { return a.date < b.date; });
    // Keeps the tail: 205 records give mid(5), which drops the five oldest.
    if (book.history.size() > keptHistory) book.history = book.history.mid(book.history.size() - keptHistory);
    return book;
}

QString LMSend::file() {
    return fileSetting().get([] {
        return LMElsewhere::home() + QStringLiteral("/Library/Application Support/Lumora/передачи.json");
    });
}

// Changes only where later reads and writes go. A book already in memory is not reloaded, and
// save() asks for the path each time, so its next call writes to the new file.
void LMSend::setFile(const QString& path) {
    fileSetting().set(path);
}

// Removes the file only when switching to it; a repeated call while it is already set keeps what
// has been saved there.
void LMSend::useDemoFile() {
    const QString path = Paths::temporary() + QStringLiteral("/lm-send-demo.json");
    // A demo starts from its own book, not from what an earlier demo left.
    if (file() != path) QFile::remove(path);
    setFile(path);
}

// A file that is missing, cannot be read or does not decode leaves the book empty. Nothing is
// written here; what becomes of such a file is settled in save().
LMSend::LMSend() {
    const FileContents contents = readRegularFile(file(), bookLimit);
    if (contents.status == FileContents::Status::Read)
        m_book = LMSendBook::decode(contents.data).value_or(LMSendBook{});
}

LMSend::~LMSend() = default;

// Created once and never deleted, so the reference stays valid even while other static objects are
// being destroyed. Attaching inside the initialiser makes sure the hook is set only once.
LMSend& LMSend::shared() {
    static LMSend* const instance = [] {
        auto* send = new LMSend;
        send->attach(LMElsewhere::shared());
        return send;
    }();
    return *instance;
}

void LMSend::attach(LMElsewhere& elsewhere) {
    const QPointer<LMSend> self(this);
    elsewhere.setOnFinish(
        [self](const QString& project, const QString& name, const LMDevice& device, const LMInstallJob& job) {
            // Queued, so the record is made later from this object's event loop and not inside the
            // hook's caller. The arguments are references and are therefore copied into the
            // lambda, and `self` is checked again because the book may be gone by then.
            QMetaObject::invokeMethod(
                self,
                [self, project, name, device, job] {
                    if (self) self->recordInstall(project, name, device, job);
                },
                Qt::QueuedConnection);
        });
}

void LMSend::recordInstall(const QString& project, const QString& name, const LMDevice& device,
                           const LMInstallJob& job) {
    // The version comes from what was last read for this kind of device and is empty if nothing
    // was. It is taken before refresh() below starts reading the versions anew.
    const QString version = m_versions.value(project).value(device.kind);
    note(record(project, name, Clock::shared().now(), QStringLiteral("device"), device.name, device.id,
                version, job.state == LMInstallJob::State::done, job.result),
         device);
    if (device.kind != LMDevice::Kind::mac) refresh(project);
}

// Replaces the project's earlier status, so there is at most one for each project.
void LMSend::setStatus(const QString& project, LMSendStatus status) {
    m_status.insert(project, std::move(status));
    emit changed();
}

// Live devices come first, in their own order and with their own data; a remembered one follows
// only if its id is not among them. Live [a] with a book of [a, b] gives [a, b], where b is marked
// as remembered. A stored kind that is not recognised is taken as a Mac.
QList<LMDevice> LMSend::merged(const QList<LMDevice>& live) const {
    QList<LMDevice> devices = live;
    for (const LMKnownDevice& known : m_book.devices) {
        if (std::any_of(live.begin(), live.end(), [&](const LMDevice& d) { return d.id == known.id; }))
            continue;
        devices.append(LMDevice{known.id, known.name,
                                LMDevice::kindFrom(known.kind).value_or(LMDevice::Kind::mac), false,
                                QStringLiteral("запомнено")});
    }
    return devices;
}

// The versions are compared for difference, not for order: "1.0.0 (20)" installed and "1.1.0 (24)"
// available is an update, and so would be the reverse. With no available version known, the
// installed one counts as the same.
LMSend::Verdict LMSend::verdict(const QString& project, const LMDevice& device) const {
    const std::optional<QString> have = installed(project, device);
    if (!have) return Verdict::install();
    const QString available = m_versions.value(project).value(device.kind);
    if (!available.isEmpty() && available != *have) return Verdict::update(*have, available);
    return Verdict::same(*have);
}

// Changes memory only; writing is left to the caller. An empty `sent` means the device was merely
// seen, and it must not wipe the date of an earlier send. The kind of a device already known stays
// as it was.
void LMSend::remember(const LMDevice& device, std::optional<QDateTime> sent) {
    const auto same = std::find_if(m_book.devices.begin(), m_book.devices.end(),
                                   [&](const LMKnownDevice& d) { return d.id == device.id; });
    if (same != m_book.devices.end()) {
        same->name = device.name;
        if (sent) same->last = sent;
    } else {
        m_book.devices.append({device.id, device.name, LMDevice::raw(device.kind), sent});
    }
    emit changed();
}

void LMSend::save() {
    const QString path = file();
    const QString folder = QFileInfo(path).path();
    // mkpath() makes only the parents. The last folder is made separately, so that it is open to
    // its owner alone from the start.
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).path());
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    // Every app that links the kit writes here: one at a time, each taking in the others' sends.
    const FileLock lock(path + QStringLiteral(".lock"), FileLock::Wait::Block);
    // Without the lock nothing is written; the book stays in memory and goes out with a later
    // save.
    if (!lock.held()) return;
    // Has to be read while the lock is held: a write by another app between this read and the
    // replacement would otherwise be lost. An empty file is treated like a missing one, and the
    // book is written as it stands.
    const FileContents contents = readRegularFile(path, bookLimit);
    LMSendBook book = m_book;
    if (contents.status == FileContents::Status::Read && !contents.data.isEmpty()) {
        if (const std::optional<LMSendBook> disk = LMSendBook::decode(contents.data)) {
            book = LMSendBook::merged(m_book, *disk);
        } else {
            // Kept beside, as the defaults keep theirs, before the save replaces it.
            const QString stem = QFileInfo(path).fileName() + QStringLiteral(".broken-") +
                                 QString::number(Clock::shared().now().toSecsSinceEpoch());
            // If the copy cannot be made, the save stops here, since replacing the file would
            // destroy its only contents.
            if (!writeNewFile(folder, stem, QString(), contents.data, 0600).ok()) return;
        }
    } else if (contents.status != FileContents::Status::Read &&
               contents.status != FileContents::Status::Missing) {
        return; // a file we cannot read is never replaced
    }
    // A true result is a failure: memory then keeps its own book, without the disk's entries, and
    // the next save merges again.
    if (writeFileAtomically(path, book.encode(), 0600)) return;
    m_book = book;
    emit changed();
}

// Gives nullopt both for an unknown device and for one that was never sent to.
std::optional<QDateTime> LMSend::lastSent(const QString& deviceId) const {
    for (const LMKnownDevice& device : m_book.devices)
        if (device.id == deviceId) return device.last;
    return std::nullopt;
}

void LMSend::note(LMSendRecord record, const std::optional<LMDevice>& device) {
    // Read before the record is moved into the history, as remember() needs the date further down.
    const QDateTime when = record.date;
    m_book.history.append(std::move(record));
    if (m_book.history.size() > LMSendBook::keptHistory)
        m_book.history = m_book.history.mid(m_book.history.size() - LMSendBook::keptHistory);
    // Comes before save(), so that the record and the device's date go out in one write. The last
    // signal is needed even so: save() can return early without sending one.
    if (device) remember(*device, when);
    save();
    emit changed();
}

// The book holds the oldest first, so walking it backwards gives the newest first.
QList<LMSendRecord> LMSend::history(const QString& project) const {
    QList<LMSendRecord> records;
    for (auto it = m_book.history.crbegin(); it != m_book.history.crend(); ++it)
        if (it->project == project) records.append(*it);
    return records;
}

// Switches the file before touching the book, so that a later save cannot write sample entries
// into the real one. Nothing is saved here.
void LMSend::demo(const QString& project, const QString& name) {
    useDemoFile();
    // The book file stores whole seconds; dates cut to that form here come back equal after
    // writing and reading.
    const QDateTime now = wholeSecond(Clock::shared().now());
    const QString phone = QStringLiteral("iPhone Алекса");
    m_versions.insert(project, {{LMDevice::Kind::mac, QStringLiteral("3.0.0 (412)")},
                                {LMDevice::Kind::iphone, QStringLiteral("1.1.0 (24)")},
                                {LMDevice::Kind::android, QStringLiteral("1.1.0 (24)")}});
    m_kestInstalled.insert(project, {{QStringLiteral("px"), QStringLiteral("1.0.0 (20)")}});
    // Drops this project's earlier records, so that repeated demos do not pile up. The new ones
    // follow oldest first, as the history expects: 26 hours, 3 hours and 40 minutes ago.
    m_book.history.removeIf([&](const LMSendRecord& r) { return r.project == project; });
    m_book.history.append(record(project, name, now.addSecs(-93600), QStringLiteral("icloud"),
                                 QStringLiteral("iCloud Drive"), std::nullopt, {}, true, {}));
    m_book.history.append(record(project, name, now.addSecs(-10800), QStringLiteral("airdrop"),
                                 QStringLiteral("AirDrop"), std::nullopt, {}, false,
                                 QStringLiteral("Отменено")));
    m_book.history.append(record(project, name, now.addSecs(-2400), QStringLiteral("device"), phone,
                                 QStringLiteral("ip"), QStringLiteral("1.1.0 (24)"), true,
                                 QStringLiteral("✓ Установлено")));
    // Replaces the whole device list. The phone's id and date match the last record above, so
    // lastSent() agrees with the history.
    m_book.devices = {{QStringLiteral("ip"), phone, QStringLiteral("iphone"), now.addSecs(-2400)},
                      {QStringLiteral("mini"), QStringLiteral("Mac mini (офис)"), QStringLiteral("mac"),
                       now.addSecs(-432000)}};
    m_status.insert(
        project,
        {QStringLiteral("link"),
         LMSendStatus::State::done,
         QStringLiteral("✓ iPhone: открой на телефоне или наведи камеру на QR. Действует до 30.10 16:40."),
         {{QStringLiteral("Дома (та же Wi-Fi)"), QStringLiteral("https://192.168.1.20:4791/i/") + project +
                                                     QStringLiteral(".ios.1793350800.Wm7z")}}});
    emit changed();
}
