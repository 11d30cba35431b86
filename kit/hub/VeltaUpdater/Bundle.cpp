#include "kit/hub/VeltaUpdater.h"

#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/PropertyList.h"
#include "platform/Setting.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <memory>

#ifndef LM_OWNER_KEY
#define LM_OWNER_KEY ""
#endif

namespace LMUpdater {

namespace {

Setting<QByteArray>& ownerKeySetting() {
    static Setting<QByteArray> setting;
    return setting;
}

constexpr qint64 kManifestLimit = 16 * 1024 * 1024;
const QByteArray kSignatureFolder = "Contents/Signature";
const QByteArray kManifestName = "Contents/Signature/manifest";
const QByteArray kSignatureName = "Contents/Signature/manifest.sig";
const QByteArray kInfoName = "Contents/Info.plist";
constexpr qint64 kInfoLimit = 4 << 20;

// A reverse-DNS identifier as bundles carry it.
bool bundleId(const QByteArray& id) {
    if (id.isEmpty()) return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-'))
            return false;
    return true;
}

// A file name of its own: not empty, no folder, not "." or "..".
bool plainName(const QByteArray& name) {
    return !name.isEmpty() && !name.contains('/') && name != "." && name != ".." && strictUtf8(name);
}

std::optional<BundleInfo> infoOf(const QByteArray& plist) {
    const std::optional<QVariant> parsed = PropertyList::parse(plist);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap dict = parsed->toMap();
    BundleInfo info;
    info.id = PropertyList::string(dict, QStringLiteral("CFBundleIdentifier")).value_or(QString());
    info.version = PropertyList::string(dict, QStringLiteral("CFBundleShortVersionString"))
                       .value_or(QStringLiteral("0"));
    static const QRegularExpression integral(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (const std::optional<QString> build = PropertyList::string(dict, QStringLiteral("CFBundleVersion"));
        build && integral.match(*build).hasMatch()) {
        bool ok = false;
        const qint64 number = build->toLongLong(&ok, 10);
        if (ok) info.build = number;
    }
    return info;
}

bool lowerHex(const QByteArray& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Relative, every component a real name: nothing absolute, empty, "." or "..".
bool plainPath(const QByteArray& path) {
    if (path.isEmpty() || !strictUtf8(path)) return false;
    for (const QByteArray& part : path.split('/'))
        if (part.isEmpty() || part == "." || part == "..") return false;
    return true;
}

// A link's target stays inside the bundle when it is relative and never climbs: a ".." after a link
// that points upwards would climb further than the text shows, so none is taken at all.
bool staysInside(const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/')) return false;
    for (const QByteArray& part : target.split('/'))
        if (part == "..") return false;
    return true;
}

// The whole of a regular file below `folder`, never through a link; none when it is anything else.
std::optional<QByteArray> readAt(int folder, const char* name, qint64 limit) {
    const Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += n;
    }
    return bytes;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Found {
    mode_t type = 0;
    mode_t mode = 0;
    QByteArray target;
};

// Everything below the open folder, by relative path, links not followed. False when a folder cannot be
// read.
bool walk(int folder, const QByteArray& prefix, QMap<QByteArray, Found>& found, QList<QByteArray>& files) {
    const int copy = ::dup(folder);
    if (copy < 0) return false;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        Found item{static_cast<mode_t>(st.st_mode & S_IFMT), static_cast<mode_t>(st.st_mode & 07777), {}};
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), target.size());
            if (n < 0 || n >= target.size()) return false;
            target.truncate(n);
            item.target = target;
        } else if (S_ISDIR(st.st_mode)) {
            const Fd sub(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || !walk(sub.get(), path, found, files)) return false;
        } else if (S_ISREG(st.st_mode)) {
            files.append(path);
        }
        found.insert(path, item);
    }
    return true;
}

} // namespace

QByteArray ownerKey() {
    return ownerKeySetting().get([] { return QByteArray::fromHex(QByteArrayLiteral(LM_OWNER_KEY)); });
}

void setOwnerKey(const QByteArray& key) {
    ownerKeySetting().set(key);
}

std::optional<SignedManifest> parseSignatureManifest(const QByteArray& bytes) {
    if (bytes.size() > kManifestLimit || !bytes.endsWith('\n')) return std::nullopt;
    SignedManifest out;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    const QList<QByteArray> head = lines.takeFirst().split('\t');
    if (head.size() != 3 || head[0] != "bundle" || !bundleId(head[1]) || !plainName(head[2]))
        return std::nullopt;
    out.id = head[1];
    out.name = head[2];
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        SignedEntry entry;
        entry.path = fields.value(0);
        if (!plainPath(entry.path) || entry.path == kSignatureFolder ||
            entry.path.startsWith(kSignatureFolder + '/'))
            return std::nullopt;
        if (fields.size() == 3) {
            if (fields[1] != "0755" && fields[1] != "0644") return std::nullopt;
            if (!lowerHex(fields[2])) return std::nullopt;
            entry.mode = fields[1] == "0755" ? 0755 : 0644;
            entry.sha256 = fields[2];
        } else if (fields.size() == 2) {
            if (!staysInside(fields[1]) || !strictUtf8(fields[1])) return std::nullopt;
            entry.link = true;
            entry.target = fields[1];
        } else {
            return std::nullopt;
        }
        // Sorted by bytes and each path once, so that one text has one meaning.
        if (!out.entries.isEmpty() && !(out.entries.last().path < entry.path)) return std::nullopt;
        out.entries.append(std::move(entry));
    }
    return out;
}

bool verifyBundle(const QString& bundle, const QByteArray& publicKey) {
    if (publicKey.isEmpty()) return false;
    const Fd root(
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return false;
    const std::optional<QByteArray> manifest = readAt(root.get(), kManifestName.constData(), kManifestLimit);
    const std::optional<QByteArray> signature = readAt(root.get(), kSignatureName.constData(), 64);
    if (!manifest || !signature || !Crypto::verifyEd25519(publicKey, *manifest, *signature)) return false;
    const std::optional<SignedManifest> signedList = parseSignatureManifest(*manifest);
    if (!signedList) return false;
    // Signed for this app: a bundle of another one, renamed, is not it.
    if (QFile::encodeName(bundle.section(QLatin1Char('/'), -1)) != signedList->name + ".app") return false;
    const QList<SignedEntry>* entries = &signedList->entries;
    std::optional<BundleInfo> info;

    QMap<QByteArray, Found> found;
    QList<QByteArray> files;
    if (!walk(root.get(), {}, found, files)) return false;
    found.remove(kManifestName);
    found.remove(kSignatureName);
    // The folders the listed entries stand in, and the signature's own: every other folder is unlisted.
    QSet<QByteArray> folders{"Contents", kSignatureFolder};
    for (const SignedEntry& entry : *entries)
        for (qsizetype slash = entry.path.indexOf('/'); slash >= 0;
             slash = entry.path.indexOf('/', slash + 1))
            folders.insert(entry.path.left(slash));
    for (const SignedEntry& entry : *entries) {
        const auto it = found.constFind(entry.path);
        if (it == found.cend()) return false;
        if (entry.link) {
            if (it->type != S_IFLNK || it->target != entry.target) return false;
        } else {
            if (it->type != S_IFREG || it->mode != entry.mode) return false;
            const std::optional<QByteArray> bytes =
                readAt(root.get(), entry.path.constData(), std::numeric_limits<qint64>::max());
            if (!bytes || Crypto::sha256(*bytes).toHex() != entry.sha256) return false;
            if (entry.path == kInfoName) info = infoOf(*bytes);
        }
        found.remove(entry.path);
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (it->type != S_IFDIR || !folders.contains(it.key())) return false;
    // The identifier the bundle gives itself is the signed one.
    return info && info->id.toUtf8() == signedList->id;
}

bool signedByOwner(const QString& bundle) {
    return verifyBundle(bundle, ownerKey());
}

std::optional<BundleInfo> bundleInfo(const QString& bundle) {
    const Fd root(
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::nullopt;
    const std::optional<QByteArray> plist = readAt(root.get(), kInfoName.constData(), kInfoLimit);
    if (!plist) return std::nullopt;
    return infoOf(*plist);
}

qint64 unpackLimit(qint64 archiveSize) {
    if (archiveSize <= 0) return 0;
    return archiveSize > unpackCap / unpackRatio ? unpackCap : archiveSize * unpackRatio;
}

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader openZip(const QByteArray& bytes) {
    Reader in(archive_read_new(), archive_read_free);
    if (!in) return in;
    // The central directory, as unzip reads it, says what each entry is.
    archive_read_support_format_zip_seekable(in.get());
    if (archive_read_open_memory(in.get(), bytes.constData(), static_cast<size_t>(bytes.size())) !=
        ARCHIVE_OK)
        in.reset();
    return in;
}

// What the archive's directory declares its files hold, in all; none when a file declares no size or
// the directory does not read.
std::optional<qint64> declaredBytes(const QByteArray& bytes, qint64 limit) {
    const Reader in = openZip(bytes);
    if (!in) return std::nullopt;
    qint64 total = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) return total;
        if (r != ARCHIVE_OK) return std::nullopt;
        if (archive_entry_filetype(entry) == AE_IFREG) {
            if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return std::nullopt;
            total += archive_entry_size(entry);
            // Stops counting once past the limit: the sum of many huge sizes never overflows.
            if (total > limit) return total;
        }
    }
}

} // namespace

bool unpack(const QByteArray& archiveBytes, const QString& folder, qint64 limit) {
    // A few megabytes of archive can declare gigabytes: the directory is weighed before anything lands.
    const std::optional<qint64> declared = declaredBytes(archiveBytes, limit);
    if (!declared || *declared > limit) return false;
    const Reader in = openZip(archiveBytes);
    const std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                      archive_write_free);
    if (!in || !out) return false;
    // Nothing may land outside the folder: no "..", no path through a link, modes exactly as set here.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM);
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return false;
        QByteArray name(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        // The folder is named absolutely below, which the absolute-path guard would refuse: an absolute
        // name in the archive is refused here instead, before anything is joined.
        if (name.startsWith('/') || archive_entry_hardlink(entry)) return false;
        while (name.endsWith('/'))
            name.chop(1);
        if (!plainPath(name)) return false;
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFREG)
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
        else if (type == AE_IFDIR)
            archive_entry_set_perm(entry, 0755);
        else if (type != AE_IFLNK)
            return false;
        archive_entry_set_pathname(entry, (prefix + name).constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (type == AE_IFREG) {
            // A file that gives more than its directory entry declared stops here, before the excess
            // is written.
            const qint64 size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            if (size < 0) return false;
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(in.get(), &block, &length, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK || offset < 0 || qint64(length) > size - offset ||
                    archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
                    return false;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

} // namespace LMUpdater
