#pragma once

#include "kit/devices/Elsewhere.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class SharingService;

// One send, as the book keeps it.
struct LMSendRecord {
    QString id;
    QDateTime date;
    QString project;
    QString name;
    // "device", "airdrop", "icloud", "link" or "wifi".
    QString method;
    QString target;
    std::optional<QString> deviceId;
    QString version;
    bool ok = false;
    QString result;

    bool operator==(const LMSendRecord&) const = default;

    QString icon() const;
    QJsonObject toJson() const;
    static std::optional<LMSendRecord> fromJson(const QJsonValue& value);
};

// A device that was seen or sent to.
struct LMKnownDevice {
    QString id;
    QString name;
    // "mac", "iphone" or "android".
    QString kind;
    std::optional<QDateTime> last;

    bool operator==(const LMKnownDevice&) const = default;

    QJsonObject toJson() const;
    static std::optional<LMKnownDevice> fromJson(const QJsonValue& value);
};

// The send book: the devices in the order first remembered, the sends oldest first.
struct LMSendBook {
    static constexpr qsizetype keptHistory = 200;

    QList<LMKnownDevice> devices;
    QList<LMSendRecord> history;

    bool operator==(const LMSendBook&) const = default;

    QByteArray encode() const;
    // Strict: one missing key, wrong type or date of another form and nothing decodes.
    static std::optional<LMSendBook> decode(const QByteArray& bytes);
    // `mine` with what another app wrote to `disk` since: devices and records it does not have, by id,
    // the newest 200 records in date order.
    static LMSendBook merged(const LMSendBook& mine, const LMSendBook& disk);
};

// The sending status of one project, shown in the send panel; never stored.
struct LMSendStatus {
    enum class State { running, done, failed };

    QString method;
    State state = State::running;
    QString text;
    QList<std::pair<QString, QString>> links = {};
    // "ios" or "android": the panel offers a background build for it.
    std::optional<QString> offerBuild = {};

    bool operator==(const LMSendStatus&) const = default;
};

using LMVersions = QHash<LMDevice::Kind, QString>;

// The send book, each project's sending status and the versions behind the verdicts. Main thread.
class LMSend : public QObject {
    Q_OBJECT

public:
    struct Verdict {
        enum class Kind { update, same, install };
        Kind kind = Kind::install;
        // The installed version (update, same) and the available one (update).
        QString from;
        QString to;

        bool operator==(const Verdict&) const = default;
        static Verdict update(QString from, QString to) {
            return {Kind::update, std::move(from), std::move(to)};
        }
        static Verdict same(QString installed) { return {Kind::same, std::move(installed), {}}; }
        static Verdict install() { return {}; }
    };

    // Reads the book from `file()`.
    LMSend();
    ~LMSend() override;

    // Made on first use; records the installs of `LMElsewhere::shared()`.
    static LMSend& shared();
    // Hands the installs that `elsewhere` finishes to this book, replacing its earlier hook.
    void attach(LMElsewhere& elsewhere);

    // The book file; settable for the whole process.
    static QString file();
    static void setFile(const QString& path);
    // Points the book file at a temporary one, so that demos never reach the real book.
    static void useDemoFile();

    const LMSendBook& book() const { return m_book; }
    const QHash<QString, LMSendStatus>& status() const { return m_status; }
    const QHash<QString, LMVersions>& versions() const { return m_versions; }
    const QHash<QString, QHash<QString, QString>>& kestInstalled() const { return m_kestInstalled; }
    void setStatus(const QString& project, LMSendStatus status);

    QList<LMDevice> merged(const QList<LMDevice>& live) const;
    Verdict verdict(const QString& project, const LMDevice& device) const;
    // Re-reads the project's versions in the background.
    void refresh(const QString& project);
    void remember(const LMDevice& device, std::optional<QDateTime> sent);
    // Writes the book under a lock, taking in what other apps wrote meanwhile.
    void save();
    std::optional<QDateTime> lastSent(const QString& deviceId) const;
    void note(LMSendRecord record, const std::optional<LMDevice>& device);
    QList<LMSendRecord> history(const QString& project) const;
    void demo(const QString& project, const QString& name);

    // Versions: what the project offers per kind, and what is on one device.
    static LMVersions readVersions(const QString& project);
    static std::optional<QString> macVersion(const QString& buildSh);
    static LMVersions phoneVersions(const QByteArray& readiness, const QString& project);
    static QHash<QString, QString> readKestHistory(const QString& project);
    static QHash<QString, QString> parseKestHistory(const QByteArray& bytes, const QString& appName);
    std::optional<QString> installed(const QString& project, const LMDevice& device) const;
    // The installer's tool with `arguments`: (exit status, output and errors). Blocks: off the main thread.
    static std::pair<int, QString> kest(const QStringList& arguments);

    // Sending a build as a file: the artefact, packed when it is an app bundle.
    static std::optional<QString> source(const std::optional<QString>& appPath,
                                         const std::optional<QString>& projectPath);
    static QCoro::Task<std::optional<QString>> prepare(QString path);
    void airdrop(const QString& project, const QString& name, const std::optional<QString>& appPath,
                 const std::optional<QString>& projectPath);
    void airdropEnded(SharingService* service, bool ok, const QString& text);
    void icloud(const QString& project, const QString& name, const std::optional<QString>& appPath,
                const std::optional<QString>& projectPath);
    qsizetype openAirdrops() const { return qsizetype(m_airdrops.size()); }

    // Through the installer: a signed install link (after the owner's approval), a build held ready
    // for the next link, the home Wi-Fi showcase (after the owner's approval too).
    void link(const QString& project, const QString& name, LMDevice::Kind kind);
    static QCoro::Task<bool> owner(QString reason);
    static QList<std::pair<QString, QString>> parseLinks(const QString& output);
    void buildInBackground(const QString& project);
    void wifi(const QString& project, const QString& name);
    // A QR code of the text at 6 pixels per module.
    static std::optional<QImage> qr(const QString& text);

signals:
    void changed();

private:
    struct AirdropSend {
        std::unique_ptr<SharingService> service;
        QString project;
        QString name;
        // The archive packed for it, removed with its folder when the send ends.
        std::optional<QString> packed;
    };
    // A project id that names no project of ours (a folder, a control character): the status says so,
    // with the id shown without its control characters, and nothing is sent.
    bool refused(const QString& project, const QString& method);
    QCoro::Task<void> airdropRun(QString project, QString name, QString artefact);
    QCoro::Task<void> linkRun(QString project, QString name, LMDevice::Kind kind);
    QCoro::Task<void> wifiRun(QString project, QString name);
    QCoro::Task<void> icloudRun(QString project, QString name, QString artefact, QString root);
    void noteSend(const QString& project, const QString& name, const QString& method, const QString& target,
                  bool ok, const QString& result);

    void recordInstall(const QString& project, const QString& name, const LMDevice& device,
                       const LMInstallJob& job);

    LMSendBook m_book;
    QHash<QString, LMSendStatus> m_status;
    QHash<QString, LMVersions> m_versions;
    QHash<QString, QHash<QString, QString>> m_kestInstalled;
    std::map<SharingService*, AirdropSend> m_airdrops;
};
