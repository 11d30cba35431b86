#pragma once

#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// ---- The release server's manifest "latest.json" and the order of versions ----

// The manifest: the current build of every suite app. Decoding is strict: every key of the manifest and
// of each file entry present with its type, or nothing decodes; keys not named here are ignored.
struct LMRelease {
    // One app's build as a zip archive.
    struct File {
        // The module's catalogue id; "os" is the hub app.
        QString id;
        // The bundle's name without ".app", in the Applications folders and in the archive.
        QString app;
        QString version;
        qint64 build = 0;
        // Relative to the server's base address.
        QString zip;
        // The archive's SHA-256, 64 lower-case hexadecimal digits.
        QString sha256;
        qint64 size = 0;
        bool open = false;

        bool operator==(const File&) const = default;

        QJsonObject toJson() const;
        [[nodiscard]] static std::optional<File> fromJson(const QJsonValue& json);
    };

    qint64 format = 0;
    QString version;
    QString built;
    QList<File> files;

    bool operator==(const LMRelease&) const = default;

    QJsonObject toJson() const;
    [[nodiscard]] static std::optional<LMRelease> fromJson(const QJsonValue& json);
    // The bytes of "latest.json": a JSON object as above.
    [[nodiscard]] static std::optional<LMRelease> decode(const QByteArray& bytes);
};

// Which of two builds is newer: marketing versions number by number, then the integer builds.
namespace LMVersionOrder {

// The version without build suffixes, split at ".", empty pieces dropped; a piece that is not a decimal
// integer in the 64-bit range counts as 0.
QList<qint64> parts(const QString& version);
// Whether (version, build) `a` is newer than `b`; a missing position counts as 0.
bool newer(const QString& aVersion, qint64 aBuild, const QString& bVersion, qint64 bBuild);

} // namespace LMVersionOrder

// ---- The release server: where it is, the access token, and fetching from it ----

namespace LMUpdater {

// DELMAR_GET when set (as it is, even empty), else the address the build was given; worked out once;
// settable. Empty when neither is there.
QString base();
void setBase(const QString& base);
// home + "/.config/delmar-get/.env.local", worked out once; settable.
QString accessFile();
void setAccessFile(const QString& path);

// The configuration text curl reads on its standard input: the address, the fixed options, the output
// path when given, the largest size to fetch when given and, for an https address with both access
// values, the two access headers. A redirect fails the transfer, so the headers never reach another
// host. None when the address or the path holds a line break.
[[nodiscard]] std::optional<QString> curlConfig(const QString& url, const std::optional<QString>& out,
                                                std::optional<qint64> largest = std::nullopt);
// The access file's two values, as its reading rule gives them; empty ones when it does not count.
struct Access {
    QString id;
    QString secret;
};
Access access();
// The values of an access file's text; a later line overrides an earlier one.
Access accessValues(const QString& text);

// What a fetch came to.
struct Fetched {
    enum class Kind {
        done,
        // Not fetched: no answer, a refused address, an error from the server.
        failed,
        // Larger than the limit it was fetched with.
        tooLarge,
        // The file system of `where` (a folder) had no room for it.
        noSpace,
    };
    Kind kind = Kind::failed;
    QString where = {};

    bool operator==(const Fetched&) const = default;
};
// Fetches `name`, relative to `base`, to `path`, never more than `limit` bytes: for a "file://" base a
// copy of a regular file (never a FIFO or a device) read in pieces, else curl with that size as its
// largest. Blocks, up to 30 minutes.
[[nodiscard]] Fetched download(const QString& name, const QString& path, const QString& base, qint64 limit);
// Whether `download` did.
[[nodiscard]] bool fetch(const QString& name, const QString& path, const QString& base, qint64 limit);
// The most "latest.json" may hold.
inline constexpr qint64 latestLimit = 1 << 20;
// "latest.json" of `base`, decoded; none when it cannot be fetched, read or decoded.
[[nodiscard]] std::optional<LMRelease> latest(const QString& base);

// ---- What a bundle must carry to be installed: the owner's signature over every file ----

// One line of a bundle's "Contents/Signature/manifest": a file with its mode, SHA-256 and size, or a
// link with its target. Lines are "path TAB mode TAB sha256 TAB size" or "path TAB target", sorted by
// bytes, each ending in a line feed; the signature's own folder is never listed. A file line of an older
// list has no size ("path TAB mode TAB sha256").
struct SignedEntry {
    QByteArray path;
    bool link = false;
    // 0755 or 0644.
    unsigned mode = 0;
    // 64 lower-case hexadecimal digits.
    QByteArray sha256;
    // Relative and never climbing ("..").
    QByteArray target;
    // Bytes, in decimal without a sign or leading zeros; none on an older list's line.
    std::optional<qint64> size = {};

    bool operator==(const SignedEntry&) const = default;
};
// The whole manifest: first the line "bundle TAB id TAB name", which binds the signature to the bundle's
// identifier and to its file name, so that a bundle signed for one app cannot be shipped as another;
// then the entries.
struct SignedManifest {
    // "CFBundleIdentifier": letters, digits, "." and "-".
    QByteArray id;
    // The bundle's file name without ".app".
    QByteArray name;
    QList<SignedEntry> entries;

    bool operator==(const SignedManifest&) const = default;
};
[[nodiscard]] std::optional<SignedManifest> parseSignatureManifest(const QByteArray& bytes);

// The owner's Ed25519 public key (32 bytes), given to the build as LM_OWNER_KEY; settable. Empty when
// the build has none: then no bundle counts as the owner's.
QByteArray ownerKey();
void setOwnerKey(const QByteArray& key);

// Whether "manifest.sig" is `publicKey`'s signature of the manifest and the bundle holds exactly what
// the manifest lists: nothing unlisted, nothing missing, every file's mode and hash, every link's target;
// the bundle's folder carries the signed name and its listed Info.plist the signed identifier.
[[nodiscard]] bool verifyBundle(const QString& bundle, const QByteArray& publicKey);
// The same with the owner's key.
[[nodiscard]] bool signedByOwner(const QString& bundle);

// What a bundle's Info.plist says of it.
struct BundleInfo {
    QString id;
    // "CFBundleShortVersionString", "0" when it is no string.
    QString version;
    // "CFBundleVersion" when it is a decimal integer.
    std::optional<qint64> build;

    bool operator==(const BundleInfo&) const = default;
};
[[nodiscard]] std::optional<BundleInfo> bundleInfo(const QString& bundle);

// The most the files of an older signed list, which gives no sizes, may unpack to: the archive's own size
// on disk times this ratio, and never more than the cap.
inline constexpr qint64 unpackRatio = 32;
inline constexpr qint64 unpackCap = qint64(4) << 30;
qint64 unpackLimit(qint64 archiveSize);
// The most entries an archive's directory may hold.
inline constexpr qint64 entryCap = 100'000;
// The most a signed list may hold.
inline constexpr qint64 signedListLimit = 16 << 20;

// What unpacking an archive came to.
struct Unpacked {
    enum class Kind {
        done,
        // Nothing of the app's bundle in the archive.
        noApp,
        // The bundle's signed list is missing or not the owner's, or the archive holds what the list
        // does not name, more than it names or other bytes.
        notSigned,
        // No zip archive, or an entry that is no plain file, folder or link below the folder.
        broken,
        // The file system of `where` (a folder) ran out of room.
        noSpace,
    };
    Kind kind = Kind::broken;
    QString where = {};

    bool operator==(const Unpacked&) const = default;
};
// Whether the signed list's bytes and its signature are the owner's.
using ListCheck = std::function<bool(const QByteArray& list, const QByteArray& signature)>;
// The zip archive of `size` bytes open at `archive`, read from the descriptor in pieces and never held
// whole, unpacked into `folder` only once its bundle app + ".app" is known to be what its signed list
// says. The directory is read first and the list taken from it and checked; then every entry must be the
// bundle's folder, a folder its listed entries stand in, or a listed file or link, each once, each
// file declaring the size the list gives: anything else refuses the archive before a byte is written.
// Files, 0755 or 0644 as listed, are stopped at their size and must hash as listed. An older list's
// files may unpack to no more than unpackLimit(size) in all. Nothing absolute, climbing, through a link
// or over something there already. What was written stays for the caller to remove.
[[nodiscard]] Unpacked unpack(int archive, qint64 size, const QString& app, const ListCheck& check,
                              const QString& folder);
// The same with `publicKey`'s signature as the check.
[[nodiscard]] Unpacked unpack(int archive, qint64 size, const QString& app, const QByteArray& publicKey,
                              const QString& folder);

} // namespace LMUpdater

// ---- The updater: which apps have a newer build, and installing one with its rollback ----

namespace LMUpdater {

struct Outcome {
    enum class Kind { updated, deferred, failed, upToDate };
    Kind kind = Kind::upToDate;
    // updated: the version change; deferred and failed: why, in Russian.
    QString text;

    static Outcome updated(QString change) { return {Kind::updated, std::move(change)}; }
    static Outcome deferred(QString why) { return {Kind::deferred, std::move(why)}; }
    static Outcome failed(QString why) { return {Kind::failed, std::move(why)}; }
    static Outcome upToDate() { return {}; }

    bool operator==(const Outcome&) const = default;
};

// The copy of an app found on this computer.
struct Installed {
    QString path;
    // "CFBundleShortVersionString", "0" when it is no string.
    QString version;
    // "CFBundleVersion" when it is a decimal integer, else 0.
    qint64 build = 0;

    bool operator==(const Installed&) const = default;
};

// home + "/Applications", then the system's Applications folder.
QStringList appDirs();
// The hub's "rollback" folder: the copy each update set aside, one per app.
QString rollbackFolder();

// The first of `dirs` + "/" + app + ".app" whose Info.plist reads as a property list.
std::optional<Installed> installed(const QString& app, const QStringList& dirs);
// The entries to install, in manifest order: not for another role or switched off, newer than the
// installed copy, or missing when `missing` allows it.
QList<LMRelease::File> plan(const QList<LMRelease::File>& files, const LMVeltaSettings& settings,
                            const QStringList& dirs, bool missing);

// A check of a bundle path.
using Check = std::function<bool(const QString& path)>;
// For an app that runs now: whether it runs again within ten one-second pauses. True at once otherwise.
Check startedCheck(const LMRelease::File& entry, LMVeltaSystem& system);
// Finishes or undoes what a killed run left of the apps' changes: a set-aside copy goes back where the
// new one was not yet running, a copy cut short is replaced by the one set aside, and leftover work
// folders beside the apps go. `apply` and `run` do this first. False, with nothing done, when the update
// lock cannot be had.
bool recover(const QStringList& dirs, const QStringList& apps);
// Installs one entry: nothing on the computer changes before the archive's checksum, the owner's
// signature and the bundle's identifier and version pass; the work is done beside the target, so the
// new copy goes in by a rename; the copy it replaces is set aside and put back when the new one cannot
// be installed or does not start, and the earlier set-aside copy stays until the new one runs.
Outcome apply(const LMRelease::File& entry, const QString& base, const QStringList& dirs,
              LMVeltaSystem& system, const Check& verify, const Check& started);
// Everything newer on the release server, the hub app last; one run at a time. Blocks, up to hours.
QList<std::pair<QString, Outcome>> run(const QString& base, bool missing);

// How the updater pauses; tests make the pauses instant or act in them.
using Sleeper = std::function<void(double seconds)>;
void setSleeper(Sleeper sleeper);

} // namespace LMUpdater
