#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ExecCancel;

// One device of the person: another Mac the node app knows, or a phone the installer knows.
struct LMDevice {
    enum class Kind { mac, iphone, android };

    QString id;
    QString name;
    Kind kind = Kind::mac;
    bool online = false;
    // Facts joined with " · "; may be empty.
    QString detail;

    bool operator==(const LMDevice&) const = default;

    static QString raw(Kind kind);
    static std::optional<Kind> kindFrom(const QString& raw);
    static QString icon(Kind kind);
    static QString typeName(Kind kind);
};

inline size_t qHash(LMDevice::Kind kind, size_t seed = 0) {
    return ::qHash(static_cast<int>(kind), seed);
}

// What installing a project on one kind of device means.
struct LMReady {
    QString text;
    // A build must come first, so it takes long.
    bool heavy = false;
    // Nothing to install on this kind: left out when installing on all devices at once.
    bool missing = false;

    bool operator==(const LMReady&) const = default;
};

// One install of one project on one device.
struct LMInstallJob {
    enum class State { running, done, failed };

    State state = State::running;
    // Oldest first, the newest 6.
    QStringList lines;
    QString result;

    bool operator==(const LMInstallJob&) const = default;

    static constexpr qsizetype keptLines = 6;
    // `lines` followed by `more`, keeping the newest 6.
    static QStringList appended(QStringList lines, const QStringList& more);
};

using LMReadiness = QHash<LMDevice::Kind, LMReady>;

// The person's other devices, what installing a project on each kind means, the open send panels and
// the install jobs. Lives on the main thread; views observe `changed`.
class LMElsewhere : public QObject {
    Q_OBJECT

public:
    struct Meta {
        QString project;
        QString name;
        LMDevice device;
    };
    using Finish = std::function<void(const QString& project, const QString& name, const LMDevice& device,
                                      const LMInstallJob& job)>;

    LMElsewhere();
    ~LMElsewhere() override;

    // Made on first use, kept for the life of the process.
    static LMElsewhere& shared();

    // The person's home folder, taken once on first use; the other apps' files are found under it.
    static QString home();
    // The node app's port: the same setting as `LMMacs::kordanPort`.
    static int kordanPort();
    static void setKordanPort(int port);
    // The installer's command-line tool, looked up at each use; none when the installer is not there.
    static std::optional<QString> kestBin();

    const QList<LMDevice>& devices() const { return m_devices; }
    const QStringList& notes() const { return m_notes; }
    const QHash<QString, LMReadiness>& ready() const { return m_ready; }
    bool loading() const { return m_loading; }
    const QSet<QString>& open() const { return m_open; }
    const QHash<QString, LMInstallJob>& jobs() const { return m_jobs; }
    std::optional<LMInstallJob> job(const QString& key) const;

    // The send button's toggle of a project's panel.
    void setOpen(const QString& project, bool open);
    void setOnFinish(Finish finish) { m_onFinish = std::move(finish); }

    // Gathers devices, notes and the project's readiness in the background; returns at once. A
    // refresh asked for another project meanwhile runs after this one; for the same one it is dropped.
    void refresh(const QString& project);
    // Sample data, with no outside call and no file read.
    void demo(const QString& project);

    // Every install first asks the owner; all return at once and report through `jobs`.
    void install(const QString& project, const QString& name, const LMDevice& device, bool build,
                 const QString& via);
    void installMany(const QString& project, const QString& name, const QList<LMDevice>& devices,
                     const QString& via);
    void cancel(const QString& project, const LMDevice& device);

    static QString key(const QString& project, const QString& device);
    static QString ticketText(const QString& status);

    // Discovery sources.
    struct Found {
        QList<LMDevice> devices;
        std::optional<QString> note;
    };
    static QCoro::Task<Found> macs();
    // Blocks until the installer's listing ends: for a worker thread.
    static Found phones();

    // Parsers of the other apps' files and output; lenient, never failing.
    static QList<LMDevice> parseNodes(const QByteArray& body, qint64 nowMs);
    static QList<LMDevice> parseKnown(const QByteArray& bytes);
    static QList<LMDevice> parseLive(const QString& text);
    static QList<LMDevice> mergePhones(const QList<LMDevice>& known, const QList<LMDevice>& live);
    static LMReadiness parseReadiness(const QByteArray& bytes, const QString& project);
    static QString ago(double ms);
    // An id that can name a folder and be handed to a tool as one argument: not empty, not "." or
    // "..", no "/" and no control character, not starting with "-".
    static bool safeId(const QString& id);

signals:
    void changed();

private:
    QCoro::Task<void> refreshRun(QString project);
    QCoro::Task<void> approveRun(QStringList keys, QString reason, std::function<void()> approved);
    QCoro::Task<void> installMac(QString project, QString name, LMDevice device, QString key, QString via);
    QCoro::Task<void> watchTicket(QString ticket, QString key, QString deviceName);
    QCoro::Task<void> installPhone(QString project, LMDevice device, bool build, QString key);
    QCoro::Task<void> servePhones(QStringList keys);

    bool running(const QString& key) const;
    // Every change of a job goes through here, so each run that ends reports once.
    void setJob(const QString& key, LMInstallJob job);
    void setJobs(const QList<std::pair<QString, LMInstallJob>>& jobs);
    void appendLines(const QString& key, const QStringList& lines);
    std::optional<QString> rejectedId(const QString& project, const QList<LMDevice>& devices) const;

    QList<LMDevice> m_devices;
    QStringList m_notes;
    QHash<QString, LMReadiness> m_ready;
    bool m_loading = false;
    std::optional<QString> m_refreshing;
    std::optional<QString> m_queuedRefresh;
    QSet<QString> m_open;
    QHash<QString, LMInstallJob> m_jobs;
    QHash<QString, std::shared_ptr<ExecCancel>> m_procs;
    QHash<QString, Meta> m_meta;
    Finish m_onFinish;
};
