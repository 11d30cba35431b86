#include "kit/hub/VeltaUpdater.h"

#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Setting.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QMap>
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

std::optional<QList<SignedEntry>> parseSignatureManifest(const QByteArray& bytes) {
    if (bytes.size() > kManifestLimit || (!bytes.isEmpty() && !bytes.endsWith('\n'))) return std::nullopt;
    QList<SignedEntry> out;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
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
        if (!out.isEmpty() && !(out.last().path < entry.path)) return std::nullopt;
        out.append(std::move(entry));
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
    const std::optional<QList<SignedEntry>> entries = parseSignatureManifest(*manifest);
    if (!entries) return false;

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
        }
        found.remove(entry.path);
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (it->type != S_IFDIR || !folders.contains(it.key())) return false;
    return true;
}

bool signedByOwner(const QString& bundle) {
    return verifyBundle(bundle, ownerKey());
}

bool unpack(const QByteArray& archiveBytes, const QString& folder) {
    const std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    const std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                      archive_write_free);
    if (!in || !out) return false;
    // The central directory, as unzip reads it, says what each entry is.
    archive_read_support_format_zip_seekable(in.get());
    // Nothing may land outside the folder: no "..", no path through a link, modes exactly as set here.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_memory(in.get(), archiveBytes.constData(),
                                 static_cast<size_t>(archiveBytes.size())) != ARCHIVE_OK)
        return false;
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
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK || archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return false;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

} // namespace LMUpdater
