#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <variant>

// User defaults: a typed key-value store per domain (the application's own domain, or a suite shared by
// several programs). Each domain is one JSON file in `Defaults::folder()`, rewritten atomically on every
// change. The six kinds of value stay apart on disk, so an integer never comes back as a double or a
// text as data. Reads notice when another process has replaced the file and load it again; changes
// re-read the file under a lock first, so writers in several processes do not drop each other's keys.
// A damaged file reads as an empty domain and is copied to "<domain>.json.broken-<seconds>" before the
// first change replaces it; a file that cannot be read is never replaced.
class Defaults final : public QObject {
    Q_OBJECT

public:
    using Value = std::variant<bool, qint64, double, QString, QByteArray, QStringList>;

    // The domain `domain` kept in `folder`; the folder is made (0700) on the first write.
    Defaults(QString domain, QString folder, QObject* parent = nullptr);
    ~Defaults() override;

    // The program's own domain, named by `standardDomain()`.
    static Defaults& standard();
    // The shared suite `name`, opened once; none when `name` cannot name a file.
    [[nodiscard]] static Defaults* suite(const QString& name);

    // $ARKEL_DEFAULTS_DIR when it is an absolute path, else "delmar/defaults" in the Application Support
    // folder.
    static QString folder();
    // The host sets its identifier before the first use of `standard()`; until then the application name.
    static void setStandardDomain(const QString& domain);
    static QString standardDomain();

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; }

    [[nodiscard]] std::optional<Value> object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).has_value(); }
    QStringList keys() const;

    // The usual boolean reading: a boolean as it is, a number when non-zero, a text that says
    // "yes"/"true" or starts with a non-zero integer; anything else, or nothing, is false.
    bool boolean(const QString& key) const;
    // An integer, or a double with an exact integer value.
    [[nodiscard]] std::optional<qint64> integer(const QString& key) const;
    // A double, or an integer (both number kinds read as numbers).
    [[nodiscard]] std::optional<double> real(const QString& key) const;
    [[nodiscard]] std::optional<QString> text(const QString& key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString& key) const;
    // A list of texts; a single text is not a list.
    [[nodiscard]] std::optional<QStringList> textList(const QString& key) const;

    // Each change takes effect in memory at once; the result tells whether the file could be written.
    // A double that is not finite is refused and changes nothing.
    [[nodiscard]] std::optional<QString> set(const QString& key, const Value& value);
    [[nodiscard]] std::optional<QString> setBool(const QString& key, bool value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> setInteger(const QString& key, qint64 value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> setDouble(const QString& key, double value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> setText(const QString& key, const QString& value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> setData(const QString& key, const QByteArray& value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> setTextList(const QString& key, const QStringList& value) {
        return set(key, Value(value));
    }
    [[nodiscard]] std::optional<QString> remove(const QString& key);

signals:
    // A key was set or removed through this object (emitted on the thread that changed it).
    void changed(const QString& key);

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        // Changes with the mode too, so a file that becomes readable is read again.
        qint64 ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    static Stamp stampOf(const QString& path);
    void refreshLocked() const;
    // Copies the damaged file aside; false when no copy could be made.
    [[nodiscard]] bool keepDamaged();
    [[nodiscard]] std::optional<QString> change(const QString& key, const std::optional<Value>& value);

    const QString m_domain;
    const QString m_folder;
    const QString m_path;
    mutable QMutex m_mutex;
    mutable std::optional<Stamp> m_stamp;
    mutable QHash<QString, Value> m_values;
    // Entries of a kind this build does not know: kept as they were and written back unchanged.
    mutable QJsonObject m_foreign;
    // The file as last read when it was not a JSON object; copied aside before it is replaced.
    mutable std::optional<QByteArray> m_damaged;
    // Why the file could not be read; it is then never replaced.
    mutable std::optional<QString> m_unreadable;
};
