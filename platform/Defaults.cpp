/*
 * Keeps named sets of typed settings, one JSON file to a set, with a copy in memory. Reads take
 * the object's mutex, compare the file's stamp with the one last loaded and parse the file again
 * only when it differs. Writes go through change(), which adds a lock file against other
 * processes, reloads, alters one key, replaces the whole file and then signals. Entries that
 * cannot be decoded are carried along and written back as they were. A damaged file is copied
 * aside before it is replaced, and an unreadable one is left alone.
 */
#include "platform/Defaults.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name each kind of value carries in the file.
constexpr const char* kBool = "bool";
// JSON has a single number type, so the tag is what tells a whole number from a double that
// happens to be whole. The tags are the file format: after a rename, entries already stored would
// no longer decode.
constexpr const char* kInteger = "integer";
constexpr const char* kDouble = "double";
constexpr const char* kText = "text";
constexpr const char* kData = "data";
constexpr const char* kTexts = "texts";

// Turns one stored entry, such as {"integer": 5}, into a value. None means "not understood", and
// refreshLocked() then keeps the entry untouched instead of dropping it.
std::optional<Defaults::Value> decode(const QJsonValue& entry) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject object = entry.toObject();
    // An entry with a second member is not understood as a whole; decoding just one member would
    // lose the other at the next write.
    if (object.size() != 1) return std::nullopt;
    const QString tag = object.begin().key();
    const QJsonValue v = object.begin().value();
    if (tag == QLatin1String(kBool) && v.isBool()) return Defaults::Value(v.toBool());
    if (tag == QLatin1String(kInteger) && v.isDouble()) {
        // The variant tells whether the number is held as a 64-bit integer. Going through double
        // would round values beyond 2^53, and a fraction such as 1.5 under this tag is refused.
        const QVariant n = v.toVariant();
        if (n.metaType().id() == QMetaType::LongLong)
            return Defaults::Value(static_cast<qint64>(n.toLongLong()));
        return std::nullopt;
    }
    if (tag == QLatin1String(kDouble) && v.isDouble()) return Defaults::Value(v.toDouble());
    if (tag == QLatin1String(kText) && v.isString()) return Defaults::Value(v.toString());
    if (tag == QLatin1String(kData) && v.isString()) {
        // Bad Base64 falls through to the final return and is kept as a foreign entry.
        const auto bytes =
            QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes) return Defaults::Value(*bytes);
    }
    if (tag == QLatin1String(kTexts) && v.isArray()) {
        QStringList texts;
        for (const QJsonValue& item : v.toArray()) {
            // One item that is not text makes the whole list foreign, so no shortened list is ever
            // written back.
            if (!item.isString()) return std::nullopt;
            texts.append(item.toString());
        }
        return Defaults::Value(texts);
    }
    return std::nullopt;
}

// The inverse of decode(). The last branch takes whatever type is left, so a new kind of value
// needs its own branch here and its own tag in decode().
QJsonValue encode(const Defaults::Value& value) {
    QJsonObject object;
    std::visit(
        [&object](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                object.insert(QLatin1String(kBool), v);
            else if constexpr (std::is_same_v<T, qint64>)
                object.insert(QLatin1String(kInteger), v);
            else if constexpr (std::is_same_v<T, double>)
                object.insert(QLatin1String(kDouble), v);
            else if constexpr (std::is_same_v<T, QString>)
                object.insert(QLatin1String(kText), v);
            else if constexpr (std::is_same_v<T, QByteArray>)
                object.insert(QLatin1String(kData), QString::fromLatin1(v.toBase64()));
            else
                object.insert(QLatin1String(kTexts), QJsonArray::fromStringList(v));
        },
        value);
    return object;
}

// The name becomes part of a file path, so a slash, which could lead out of the folder, and a null
// character, which would cut the path short, are refused.
bool validDomain(const QString& name) {
    return !name.isEmpty() && name.size() <= 200 && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Guards both the chosen standard domain and the table of open suites. It is not recursive, so a
// function holding it must not call another that takes it.
QMutex& registryMutex() {
    static QMutex mutex;
    return mutex;
}

QString& explicitStandardDomain() {
    static QString domain;
    return domain;
}

} // namespace

Defaults::Defaults(QString domain, QString folder, QObject* parent)
    : QObject(parent)
    , m_domain(std::move(domain))
    , m_folder(std::move(folder))
    , m_path(m_folder + QLatin1Char('/') + m_domain + QStringLiteral(".json")) {}

Defaults::~Defaults() = default;

QString Defaults::folder() {
    // Only an absolute path counts. An unset variable reads as empty and ends up at the usual
    // folder, as does a relative path.
    const QString dir = qEnvironmentVariable("ARKEL_DEFAULTS_DIR");
    if (dir.startsWith(QLatin1Char('/'))) return dir;
    return Paths::applicationSupport() + QStringLiteral("/delmar/defaults");
}

// Has to run before the first call of standard(), which fixes its choice for good. The name is not
// checked here; standardDomain() passes over one that is not valid.
void Defaults::setStandardDomain(const QString& domain) {
    const QMutexLocker lock(&registryMutex());
    explicitStandardDomain() = domain;
}

QString Defaults::standardDomain() {
    {
        const QMutexLocker lock(&registryMutex());
        if (validDomain(explicitStandardDomain())) return explicitStandardDomain();
    }
    // The application's name can be empty or contain a slash, so it gets the same check before the
    // fixed name steps in.
    const QString name = QCoreApplication::applicationName();
    return validDomain(name) ? name : QStringLiteral("standard");
}

Defaults& Defaults::standard() {
    // Fixed at first use, like the program's identity.
    static Defaults* const standard = suite(standardDomain());
    // Not null: standardDomain() returns only names that validDomain() accepts, and those are the
    // ones suite() opens.
    return *standard;
}

// One object per name, so all callers share its cache, its mutex and its signal. The objects stay
// in the table until the program ends, so callers may keep the pointer but must not delete it.
Defaults* Defaults::suite(const QString& name) {
    if (!validDomain(name)) return nullptr;
    static std::map<QString, std::unique_ptr<Defaults>> open;
    const QMutexLocker lock(&registryMutex());
    auto& slot = open[name];
    if (!slot) slot = std::make_unique<Defaults>(name, folder());
    return slot.get();
}

// Device and inode reveal a file swapped for another of the same size, and the change time reveals
// an edit whose modification time was set back. Times are joined into nanoseconds: 2 s and 5 ns
// become 2000000005. A missing file gives the default stamp.
Defaults::Stamp Defaults::stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<qint64>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

namespace {

// A domain holds a person's choices and small records: far below this.
constexpr qint64 kFileLimit = qint64(16) << 20;

} // namespace

// The caller holds m_mutex: the cache is rewritten here even though the method is const.
void Defaults::refreshLocked() const {
    // Stamped before reading: a file replaced in between is read again next time, never missed.
    const Stamp stamp = stampOf(m_path);
    // Before the first load there is no stamp, so the file is read even if it turns out to be
    // missing.
    if (m_stamp && *m_stamp == stamp) return;
    const FileContents file = readRegularFile(m_path, kFileLimit);
    // Stored before the outcome is known, so a file that is unreadable or damaged is not read and
    // reported again until its stamp changes.
    m_stamp = stamp;
    m_values.clear();
    m_foreign = {};
    m_damaged.reset();
    m_unreadable.reset();
    // Too large to keep a copy of, as much as one that cannot be read: left as it is.
    if (file.status == FileContents::Status::Unreadable || file.status == FileContents::Status::TooLarge) {
        m_unreadable = file.error;
        reportDamaged(m_path, file.error, std::nullopt);
        return;
    }
    // A missing file, an empty one or what is not a file at all holds nothing.
    if (file.data.isEmpty()) return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Reads as an empty domain; kept aside before anything is written over it.
        m_damaged = file.data;
        return;
    }
    const QJsonObject root = document.object();
    // Each key lands in exactly one of the two maps, which lets change() lay one over the other
    // without a clash.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (auto value = decode(it.value()))
            m_values.insert(it.key(), *value);
        else
            m_foreign.insert(it.key(), it.value());
    }
}

// Needs m_damaged to be set and the mutex held. For a domain "notes" the stem is like
// "notes.json.broken-1700000000".
bool Defaults::keepDamaged() {
    // Named so that no domain ever reads it: a domain's file ends in ".json".
    const QString stem = m_domain + QStringLiteral(".json.broken-") +
                         QString::number(Clock::shared().now().toSecsSinceEpoch());
    const Result<QString> kept = writeNewFile(m_folder, stem, QString(), *m_damaged, 0600);
    // The damaged bytes stay in m_damaged, so the next change tries again to save them before it
    // may write.
    if (!kept.ok()) return false;
    reportDamaged(m_path, QStringLiteral("not a JSON object"), kept.value());
    // Once a copy exists the original may be replaced, and later changes make no second copy.
    m_damaged.reset();
    return true;
}

// Returns a copy, so the caller can use it after the mutex is released. A foreign entry counts as
// absent, as it does for keys().
std::optional<Defaults::Value> Defaults::object(const QString& key) const {
    const QMutexLocker lock(&m_mutex);
    refreshLocked();
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

QStringList Defaults::keys() const {
    const QMutexLocker lock(&m_mutex);
    refreshLocked();
    QStringList result = m_values.keys();
    result.sort();
    return result;
}

// The lenient getter: a missing key, bytes and lists are false, a number is true unless zero, and
// text is interpreted below.
bool Defaults::boolean(const QString& key) const {
    const auto value = object(key);
    if (!value) return false;
    if (const bool* b = std::get_if<bool>(&*value)) return *b;
    if (const qint64* i = std::get_if<qint64>(&*value)) return *i != 0;
    if (const double* d = std::get_if<double>(&*value)) return *d != 0;
    if (const QString* s = std::get_if<QString>(&*value)) {
        const QString t = s->trimmed();
        if (t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Only a leading whole number counts: "12abc" is 12 and so true, while "-0", "abc" and a
        // lone "+" are false. Digits too many for 64 bits fail to convert and are false too.
        qsizetype end = (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) ? 1 : 0;
        while (end < t.size() && t.at(end).isDigit())
            ++end;
        bool ok = false;
        const qint64 n = t.left(end).toLongLong(&ok);
        return ok && n != 0;
    }
    return false;
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const qint64* i = std::get_if<qint64>(&*value)) return *i;
    // A stored 3.0 is returned as 3 and 3.5 as none. The range test comes before the cast because
    // casting a double that does not fit is undefined behaviour.
    if (const double* d = std::get_if<double>(&*value)) {
        // 2^63 itself does not fit; the bound is exclusive.
        if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<qint64>(*d);
    }
    return std::nullopt;
}

std::optional<double> Defaults::real(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const double* d = std::get_if<double>(&*value)) return *d;
    // Whole numbers beyond 2^53 may be rounded here.
    if (const qint64* i = std::get_if<qint64>(&*value)) return static_cast<double>(*i);
    return std::nullopt;
}

// Strict about the kind, as are data() and textList(): a stored number is not turned into text,
// and a wrong kind looks the same as a missing key.
std::optional<QString> Defaults::text(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const QString* s = std::get_if<QString>(&*value)) return *s;
    return std::nullopt;
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const QByteArray* b = std::get_if<QByteArray>(&*value)) return *b;
    return std::nullopt;
}

std::optional<QStringList> Defaults::textList(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const QStringList* texts = std::get_if<QStringList>(&*value)) return *texts;
    return std::nullopt;
}

std::optional<QString> Defaults::set(const QString& key, const Value& value) {
    // JSON cannot express infinity or NaN. Refused here, the value reaches neither memory nor
    // file, and no signal is sent.
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d))
        return QStringLiteral("%1: not a finite number").arg(key);
    return change(key, value);
}

// A key that was not there still goes the whole way: the file is written and the signal sent.
std::optional<QString> Defaults::remove(const QString& key) {
    return change(key, std::nullopt);
}

// The returned text says why the change did not reach the file. The change is kept in memory even
// then, and lasts until the file is loaded again.
std::optional<QString> Defaults::change(const QString& key, const std::optional<Value>& value) {
    std::optional<QString> failure;
    {
        const QMutexLocker lock(&m_mutex);
        const bool haveFolder = Paths::makeDir(m_folder, 0700);
        // Without the lock (or the folder) the file is not read again: the change still lands in memory.
        // Held for the whole read-modify-write, so writers in other processes keep each other's keys.
        const FileLock fileLock(m_folder + QStringLiteral("/.") + m_domain + QStringLiteral(".lock"),
                                FileLock::Wait::Block);
        if (haveFolder && fileLock.held()) refreshLocked();

        // Without this a removed key that had a foreign entry would come back from m_foreign when
        // the file is put together.
        m_foreign.remove(key);
        if (value)
            m_values.insert(key, *value);
        else
            m_values.remove(key);

        // The order matters: both checks on the old file come before the branch that replaces it,
        // and keepDamaged() runs only when there are damaged bytes to keep.
        if (!haveFolder) {
            failure = QStringLiteral("%1: cannot create the folder").arg(m_folder);
        } else if (m_unreadable) {
            // What cannot be read cannot be kept: it is left as it is.
            failure = m_path + QStringLiteral(": cannot be read, so it is not replaced: ") + *m_unreadable;
        } else if (m_damaged && !keepDamaged()) {
            failure =
                m_path + QStringLiteral(": damaged, and no copy of it could be kept, so it is not replaced");
        } else {
            // Starting from the foreign entries carries them into the new file unchanged.
            QJsonObject root = m_foreign;
            for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
                root.insert(it.key(), encode(it.value()));
            failure = writeFileAtomically(m_path, Json::write(root, Json::Format{true, false}), 0600);
            // After a successful write the new stamp is taken, so the next read does not parse our
            // own file again. After a failed one the old stamp stays, and with it the value in
            // memory.
            if (failure)
                *failure = m_path + QStringLiteral(": ") + *failure;
            else
                m_stamp = stampOf(m_path);
        }
    }
    // Sent after the mutex and the file lock are released, so a directly connected slot may read
    // or set values here without a deadlock. It is sent on failure too, because the value in
    // memory has changed.
    emit changed(key);
    return failure;
}
