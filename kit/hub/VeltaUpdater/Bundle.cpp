/*
 * Checks an app bundle on disk against an Ed25519-signed list of its contents, and unpacks a zip
 * of such a bundle under the same rules. Both ways check the signature over the raw list first,
 * then parse it with parseSignatureManifest, then compare what is there with it exactly: an
 * unlisted, missing or altered entry fails the whole. For a bundle on disk, walk collects the tree
 * and verifyBundle strikes off what the list explains. For an archive, unpack makes three passes
 * over one descriptor: it finds the list, judges the entries through Listing, and only then
 * writes, judging them again.
 */
#include "kit/hub/VeltaUpdater.h"

#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/FilePieces.h"
#include "platform/PropertyList.h"
#include "platform/Setting.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#ifndef LM_OWNER_KEY
// Hex text, decoded by ownerKey(); a build can define its own value before this point.
#define LM_OWNER_KEY ""
#endif

namespace LMUpdater {

namespace {

Setting<QByteArray>& ownerKeySetting() {
    static Setting<QByteArray> setting;
    return setting;
}

constexpr qint64 kManifestLimit = signedListLimit;
// An Ed25519 signature is exactly 64 bytes, so nothing longer needs to be read.
constexpr qint64 kSignatureLimit = 64;
const QByteArray kSignatureFolder = "Contents/Signature";
const QByteArray kManifestName = "Contents/Signature/manifest";
const QByteArray kSignatureName = "Contents/Signature/manifest.sig";
const QByteArray kInfoName = "Contents/Info.plist";
// 4 << 20 is 4,194,304 bytes, or 4 MiB.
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

// Only a property list whose root is a dictionary gives a result. Missing keys do not fail it: the
// identifier becomes an empty string and the version "0", so a caller that needs the identifier
// must compare it, as verifyBundle does.
std::optional<BundleInfo> infoOf(const QByteArray& plist) {
    const std::optional<QVariant> parsed = PropertyList::parse(plist);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap dict = parsed->toMap();
    BundleInfo info;
    info.id = PropertyList::string(dict, QStringLiteral("CFBundleIdentifier")).value_or(QString());
    info.version = PropertyList::string(dict, QStringLiteral("CFBundleShortVersionString"))
                       .value_or(QStringLiteral("0"));
    // Anchored at both ends because toLongLong would also accept surrounding white space. "42" and
    // "+42" give build 42; "1.2.3", or a number too large for 64 bits, leaves info.build as
    // BundleInfo sets it.
    static const QRegularExpression integral(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (const std::optional<QString> build = PropertyList::string(dict, QStringLiteral("CFBundleVersion"));
        build && integral.match(*build).hasMatch()) {
        bool ok = false;
        const qint64 number = build->toLongLong(&ok, 10);
        if (ok) info.build = number;
    }
    return info;
}

// A size as the list writes it: decimal digits, no sign, no leading zero but in "0" itself.
std::optional<qint64> decimalSize(const QByteArray& text) {
    // Eighteen digits make at most 999,999,999,999,999,999, below the qint64 maximum of about
    // 9.22e18, so the sum below cannot overflow. "0" is taken, "007" is not.
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A SHA-256 digest as 64 hex digits for its 32 bytes. Upper case is refused because verifyBundle
// compares this text directly with toHex(), which writes lower case.
bool lowerHex(const QByteArray& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Relative, every component a real name: nothing absolute, empty, "." or "..".
bool plainPath(const QByteArray& path) {
    if (path.isEmpty() || !strictUtf8(path)) return false;
    // A doubled or trailing slash shows up as an empty part, so "Contents//a" and "Contents/" are
    // both refused. Callers that accept a trailing slash must strip it first, as Listing::judge
    // does.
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
    FilePieces file(folder, QByteArray(name), limit, FilePieces::Links::Refuse);
    if (!file.open()) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(file.size()), Qt::Uninitialized);
    qint64 got = 0;
    // A read may give less than asked, so it goes on until the buffer is full. A file that ends
    // early gives none, since the rest of the buffer is uninitialized. An empty file skips the
    // loop and gives an empty array, which is not the same as none.
    while (got < bytes.size()) {
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n <= 0) return std::nullopt;
        got += n;
    }
    return bytes;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One item of the tree as lstat would see it: the file type bits, the permission bits including
// setuid, setgid and sticky, and the target text when it is a link.
struct Found {
    mode_t type = 0;
    mode_t mode = 0;
    QByteArray target;
};

// Everything below the open folder, by relative path, links not followed. False when a folder cannot be
// read.
bool walk(int folder, const QByteArray& prefix, QMap<QByteArray, Found>& found, QList<QByteArray>& files) {
    // closedir closes the descriptor its stream was made from, while `folder` is still needed for
    // the calls below and belongs to the caller. The copy shares its read position with `folder`,
    // so a second walk over the same descriptor would begin where this one ended.
    const int copy = ::dup(folder);
    if (copy < 0) return false;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    // The stream owns the copy only once fdopendir succeeds; until then it has to be closed by
    // hand.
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
            // readlinkat cuts a long target without an error and adds no terminator. A completely
            // filled buffer may therefore be a cut one, and counts as a failure.
            if (n < 0 || n >= target.size()) return false;
            target.truncate(n);
            item.target = target;
        } else if (S_ISDIR(st.st_mode)) {
            // Opened relative to the parent and with O_NOFOLLOW, so a folder replaced by a link
            // after the fstatat fails here instead of leading the walk elsewhere.
            const Fd sub(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || !walk(sub.get(), path, found, files)) return false;
        } else if (S_ISREG(st.st_mode)) {
            files.append(path);
        }
        // Sockets, pipes and devices are recorded too, with their own type. verifyBundle then
        // finds them left over and refuses the bundle.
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
    // Every line must end in a newline, the last one too. This also makes the split give at least
    // two parts, so after the empty tail is removed there is still a first line to take, and an
    // empty input never gets that far.
    if (bytes.size() > kManifestLimit || !bytes.endsWith('\n')) return std::nullopt;
    SignedManifest out;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    const QList<QByteArray> head = lines.takeFirst().split('\t');
    // The first line is the word "bundle", the identifier and the app's name without ".app",
    // separated by tabs.
    if (head.size() != 3 || head[0] != "bundle" || !bundleId(head[1]) || !plainName(head[2]))
        return std::nullopt;
    out.id = head[1];
    out.name = head[2];
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        SignedEntry entry;
        entry.path = fields.value(0);
        // The list cannot contain its own hash or that of its signature, so nothing in their
        // folder may be listed. verifyBundle and Listing rely on this when they treat those two
        // files apart from the entries.
        if (!plainPath(entry.path) || entry.path == kSignatureFolder ||
            entry.path.startsWith(kSignatureFolder + '/'))
            return std::nullopt;
        // The number of fields decides the kind: path, mode and hash is a file, a fourth field
        // adds its size, and path and target alone is a link. So a path, "0755", 64 hex digits and
        // "1024" is an executable of 1024 bytes, while without the "1024" entry.size stays unset.
        if (fields.size() == 3 || fields.size() == 4) {
            if (fields[1] != "0755" && fields[1] != "0644") return std::nullopt;
            if (!lowerHex(fields[2])) return std::nullopt;
            entry.mode = fields[1] == "0755" ? 0755 : 0644;
            entry.sha256 = fields[2];
            if (fields.size() == 4) {
                entry.size = decimalSize(fields[3]);
                if (!entry.size) return std::nullopt;
            }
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

// The path must have no trailing slash: the last component is compared with the signed name, and
// "/Applications/Foo.app/" would give an empty one. The bundle folder itself may not be a link
// either. Any failure to open or read gives false, the same as a mismatch.
bool verifyBundle(const QString& bundle, const QByteArray& publicKey) {
    if (publicKey.isEmpty()) return false;
    const Fd root(
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return false;
    const std::optional<QByteArray> manifest = readAt(root.get(), kManifestName.constData(), kManifestLimit);
    const std::optional<QByteArray> signature =
        readAt(root.get(), kSignatureName.constData(), kSignatureLimit);
    // The signature covers the exact bytes of the list, so it is checked before any of them are
    // parsed.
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
    // These two are vouched for by the signature check above and cannot be listed, so they are
    // taken out before the leftovers are judged.
    found.remove(kManifestName);
    found.remove(kSignatureName);
    // The folders the listed entries stand in, and the signature's own: every other folder is unlisted.
    QSet<QByteArray> folders{"Contents", kSignatureFolder};
    for (const SignedEntry& entry : *entries)
        for (qsizetype slash = entry.path.indexOf('/'); slash >= 0;
             slash = entry.path.indexOf('/', slash + 1))
            folders.insert(entry.path.left(slash));
    // Each entry that matches is removed from `found`, so what remains after the loop is exactly
    // what the list does not name.
    for (const SignedEntry& entry : *entries) {
        const auto it = found.constFind(entry.path);
        if (it == found.cend()) return false;
        if (entry.link) {
            if (it->type != S_IFLNK || it->target != entry.target) return false;
        } else {
            // The whole mode is compared, so a file listed as 0755 fails when it carries setuid
            // and reads 04755.
            if (it->type != S_IFREG || it->mode != entry.mode) return false;
            // In pieces: a bundle's largest file is never held whole, nor read past its signed size.
            FilePieces file(root.get(), entry.path, entry.size.value_or(std::numeric_limits<qint64>::max()),
                            FilePieces::Links::Refuse);
            if (entry.size && file.size() != *entry.size) return false;
            const std::optional<QByteArray> digest = sha256Of(file);
            if (!digest || digest->toHex() != entry.sha256) return false;
            if (entry.path == kInfoName) {
                const std::optional<QByteArray> plist = readAt(root.get(), kInfoName.constData(), kInfoLimit);
                // This is a second read of the file, so its bytes are hashed again: the identifier
                // then comes from the very bytes that match the list, even if the file changed
                // after the first hash.
                if (!plist || Crypto::sha256(*plist).toHex() != entry.sha256) return false;
                info = infoOf(*plist);
            }
        }
        found.remove(entry.path);
    }
    // Only folders that lead to a listed entry or to the signature may be left. An extra file,
    // link or empty folder of another name fails the bundle.
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (it->type != S_IFDIR || !folders.contains(it.key())) return false;
    // The identifier the bundle gives itself is the signed one.
    return info && info->id.toUtf8() == signedList->id;
}

bool signedByOwner(const QString& bundle) {
    return verifyBundle(bundle, ownerKey());
}

// Reports what the bundle says of itself and checks no signature; a caller that needs that must
// use verifyBundle.
std::optional<BundleInfo> bundleInfo(const QString& bundle) {
    const Fd root(
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::nullopt;
    const std::optional<QByteArray> plist = readAt(root.get(), kInfoName.constData(), kInfoLimit);
    if (!plist) return std::nullopt;
    return infoOf(*plist);
}

// Dividing first keeps the product from overflowing, since it is only formed when it fits under
// the cap. With a cap of 100 and a ratio of 7, 100 / 7 is 14: a size of 14 gives 98, and 15 gives
// 100.
qint64 unpackLimit(qint64 archiveSize) {
    if (archiveSize <= 0) return 0;
    return archiveSize > unpackCap / unpackRatio ? unpackCap : archiveSize * unpackRatio;
}

namespace {

// The archive as libarchive reads it: from the descriptor, in pieces, never past `size`.
struct Source {
    int fd = -1;
    qint64 size = 0;
    // Kept here and not in the descriptor. Reads, seeks and skips all hold it between 0 and
    // `size`, which the subtractions below depend on.
    qint64 position = 0;
    std::array<char, 1 << 16> block{};
};

la_ssize_t readSource(archive*, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    const qint64 want = std::min<qint64>(qint64(source->block.size()), source->size - source->position);
    // Returning 0 tells libarchive that the input has ended.
    if (want <= 0) return 0;
    ssize_t n = 0;
    // pread leaves the descriptor's own offset alone, so several passes can share one descriptor.
    // A call interrupted by a signal is simply repeated.
    while ((n = ::pread(source->fd, source->block.data(), size_t(want), source->position)) < 0 &&
           errno == EINTR) {
    }
    if (n < 0) return -1;
    source->position += n;
    *buffer = source->block.data();
    return n;
}

la_int64_t seekSource(archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    // For a source of 1000 bytes, SEEK_END with -22 gives 978. Going exactly to the end is
    // allowed, and the next read then reports the end.
    const qint64 from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->size;
    const qint64 to = from + offset;
    if (to < 0 || to > source->size) return ARCHIVE_FATAL;
    source->position = to;
    return to;
}

la_int64_t skipSource(archive*, void* data, la_int64_t request) {
    auto* source = static_cast<Source*>(data);
    const qint64 skipped = std::clamp<qint64>(request, 0, source->size - source->position);
    source->position += skipped;
    return skipped;
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The reader keeps a pointer to `source`, which must therefore stay in place and outlive it;
// eachEntry declares the source first so that it is destroyed last. An archive that cannot be
// opened gives an empty Reader.
Reader openZip(Source& source) {
    Reader in(archive_read_new(), archive_read_free);
    if (!in) return in;
    // The central directory, as unzip reads it, says what each entry is.
    archive_read_support_format_zip_seekable(in.get());
    archive_read_set_read_callback(in.get(), readSource);
    archive_read_set_seek_callback(in.get(), seekSource);
    archive_read_set_skip_callback(in.get(), skipSource);
    archive_read_set_callback_data(in.get(), &source);
    if (archive_read_open1(in.get()) != ARCHIVE_OK) in.reset();
    return in;
}

// The current entry's data, whole, when it declares at most `limit` bytes and gives what it declares.
std::optional<QByteArray> entryData(archive* in, archive_entry* entry, qint64 limit) {
    if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry)) return std::nullopt;
    const qint64 size = archive_entry_size(entry);
    if (size < 0 || size > limit) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    qint64 got = 0;
    while (got < size) {
        const la_ssize_t n = archive_read_data(in, bytes.data() + got, size_t(size - got));
        if (n <= 0) return std::nullopt;
        got += n;
    }
    char more = 0;
    // One more byte is asked for after the declared size; only a clean end of the entry, which
    // returns 0, is accepted.
    if (archive_read_data(in, &more, 1) != 0) return std::nullopt;
    return bytes;
}

// The bundle's entries as its signed list names them, and what the archive has given of them.
class Listing {
public:
    // Keeps pointers into `list`, which must outlive this object and not change meanwhile.
    // setSignature has to be called before judge meets the list or signature entry, and restart
    // before each further pass.
    Listing(const SignedManifest& list, qint64 sizelessLimit)
        : m_sizelessLimit(sizelessLimit) {
        // The empty path stands for the bundle folder itself, which judge reaches when an entry is
        // the bare "Foo.app".
        m_folders.insert({});
        m_folders.insert("Contents");
        m_folders.insert(kSignatureFolder);
        for (const SignedEntry& entry : list.entries) {
            m_listed.insert(entry.path, &entry);
            for (qsizetype slash = entry.path.indexOf('/'); slash >= 0;
                 slash = entry.path.indexOf('/', slash + 1))
                m_folders.insert(entry.path.left(slash));
        }
    }

    // Nothing listed below a listed link: a file written there would land wherever the link points.
    bool sound() const {
        // A path is both a link and a folder when, for example, "Contents/a" is listed as a link
        // and "Contents/a/b" is listed as well.
        for (const SignedEntry* entry : m_listed)
            if (entry->link && m_folders.contains(entry->path)) return false;
        return true;
    }

    // What one entry of the archive is to be: its path below the bundle, its mode and, for a file,
    // how many bytes it must give and their hash.
    struct Verdict {
        Unpacked::Kind kind = Unpacked::Kind::done;
        QByteArray path = {};
        mode_t type = 0;
        unsigned mode = 0;
        qint64 size = 0;
        QByteArray sha256 = {};
    };
    // Judges one entry and remembers it, so the result depends on the entries before it in the
    // same pass. With the prefix "Foo.app/", the name "Foo.app/Contents/" becomes "Contents", and
    // "Foo.app/" becomes the empty path. Anything outside the bundle, such as "README.txt" beside
    // it, is refused as not signed.
    Verdict judge(archive_entry* entry, const QByteArray& prefix) {
        const auto refuse = [](Unpacked::Kind kind) { return Verdict{kind}; };
        QByteArray name(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        if (name.startsWith('/') || archive_entry_hardlink(entry)) return refuse(Unpacked::Kind::broken);
        // Zip archives mark folders with a trailing slash, which plainPath would refuse.
        while (name.endsWith('/'))
            name.chop(1);
        if (!plainPath(name)) return refuse(Unpacked::Kind::broken);
        Verdict verdict;
        verdict.type = archive_entry_filetype(entry);
        if (name == prefix.chopped(1))
            verdict.path = {};
        else if (name.startsWith(prefix))
            verdict.path = name.mid(prefix.size());
        else
            return refuse(Unpacked::Kind::notSigned);
        // Each entry once: a second one of a name would overwrite or join the first.
        if (m_seen.contains(verdict.path)) return refuse(Unpacked::Kind::notSigned);
        m_seen.insert(verdict.path);
        if (verdict.type == AE_IFDIR) {
            if (!m_folders.contains(verdict.path)) return refuse(Unpacked::Kind::notSigned);
            verdict.mode = 0755;
            return verdict;
        }
        if (verdict.type != AE_IFREG && verdict.type != AE_IFLNK) return refuse(Unpacked::Kind::broken);
        if (verdict.path == kManifestName || verdict.path == kSignatureName) {
            // These two are compared with the bytes whose signature was checked, since the list
            // has no entry for them. They do not count towards m_listedSeen, which is measured
            // against listed entries alone.
            const auto& [size, sha256] = verdict.path == kManifestName ? m_list : m_signature;
            if (verdict.type != AE_IFREG || !archive_entry_size_is_set(entry) ||
                archive_entry_size(entry) != size)
                return refuse(Unpacked::Kind::notSigned);
            verdict.mode = 0644;
            verdict.size = size;
            verdict.sha256 = sha256;
            return verdict;
        }
        const SignedEntry* listed = m_listed.value(verdict.path);
        if (!listed || listed->link != (verdict.type == AE_IFLNK)) return refuse(Unpacked::Kind::notSigned);
        ++m_listedSeen;
        if (listed->link) {
            const char* target = archive_entry_symlink(entry);
            if (!target || QByteArray(target) != listed->target) return refuse(Unpacked::Kind::notSigned);
            // A link's verdict keeps mode and size at 0: it has no data to hash, and the writer
            // leaves its permissions as they are.
            return verdict;
        }
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
            return refuse(Unpacked::Kind::broken);
        const qint64 declared = archive_entry_size(entry);
        if (listed->size) {
            if (declared != *listed->size) return refuse(Unpacked::Kind::notSigned);
        } else {
            // An older list says nothing of sizes: all its files together stay within the bound the
            // archive's own size gives.
            m_sizeless += declared;
            if (m_sizeless > m_sizelessLimit) return refuse(Unpacked::Kind::notSigned);
        }
        verdict.mode = listed->mode;
        verdict.size = declared;
        // Turned into raw bytes here because the writer compares it with a raw digest, unlike
        // verifyBundle, which compares hex text.
        verdict.sha256 = QByteArray::fromHex(listed->sha256);
        return verdict;
    }

    // Whether every listed entry came.
    bool whole() const { return m_listedSeen == m_listed.size(); }
    // Forgets what the last pass saw but keeps the list and the signature. Without it every entry
    // of the next pass would be refused as a repeat.
    void restart() {
        m_seen.clear();
        m_listedSeen = 0;
        m_sizeless = 0;
    }
    void setSignature(const QByteArray& list, const QByteArray& signature) {
        m_list = {list.size(), Crypto::sha256(list)};
        m_signature = {signature.size(), Crypto::sha256(signature)};
    }

private:
    QHash<QByteArray, const SignedEntry*> m_listed;
    QSet<QByteArray> m_folders;
    QSet<QByteArray> m_seen;
    // Goes up at most once for each listed path, because m_seen stops repeats. Equality with the
    // size of m_listed therefore means that none is missing.
    qsizetype m_listedSeen = 0;
    qint64 m_sizeless = 0;
    qint64 m_sizelessLimit = 0;
    std::pair<qint64, QByteArray> m_list;
    std::pair<qint64, QByteArray> m_signature;
};

// A spent disk quota is treated like a full disk.
bool outOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Every entry of the archive in turn through `step`, until one gives other than done.
template <typename Step> Unpacked eachEntry(int fd, qint64 size, Step step) {
    // A new source for each call starts at position 0, so the same descriptor can be gone through
    // again.
    Source source{fd, size};
    const Reader in = openZip(source);
    if (!in) return {Unpacked::Kind::broken};
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) return {Unpacked::Kind::done};
        // Warnings count as failures too, as only ARCHIVE_OK lets an entry reach `step`.
        if (r != ARCHIVE_OK) return {Unpacked::Kind::broken};
        const Unpacked got = step(in.get(), entry);
        if (got.kind != Unpacked::Kind::done) return got;
    }
}

} // namespace

// `app` is the name without ".app", and the bundle lands in `folder` as "<app>.app". The first two
// passes write nothing, so a refusal there leaves `folder` untouched; one during the third can
// leave part of the bundle behind for the caller to deal with.
Unpacked unpack(int archiveFd, qint64 size, const QString& app, const ListCheck& check,
                const QString& folder) {
    const QByteArray prefix = QFile::encodeName(app) + ".app/";
    if (app.isEmpty() || app.contains(QLatin1Char('/'))) return {Unpacked::Kind::noApp};
    const Unpacked done{Unpacked::Kind::done};

    // First the directory alone: the bundle's signed list and its signature, nothing written.
    std::optional<QByteArray> list;
    std::optional<QByteArray> signature;
    bool ofApp = false;
    qint64 count = 0;
    const Unpacked read = eachEntry(archiveFd, size, [&](archive* in, archive_entry* entry) -> Unpacked {
        // Counted before anything else is done with the entry, so an archive with too many of them
        // ends here, ahead of the signature check.
        if (++count > entryCap) return {Unpacked::Kind::broken};
        const QByteArray name(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        // Remembers whether the archive has anything of this app, which separates "no such app"
        // from "there, but not signed".
        if (name.startsWith(prefix) || name == prefix.chopped(1)) ofApp = true;
        std::optional<QByteArray>* wanted = name == prefix + kManifestName    ? &list
                                            : name == prefix + kSignatureName ? &signature
                                                                              : nullptr;
        if (!wanted) return done;
        // With two lists or two signatures it would be unclear which one was checked, so a second
        // is refused.
        if (*wanted) return {Unpacked::Kind::notSigned};
        *wanted = entryData(in, entry, wanted == &list ? kManifestLimit : kSignatureLimit);
        return *wanted ? done : Unpacked{Unpacked::Kind::notSigned};
    });
    if (read.kind != Unpacked::Kind::done) return read;
    if (!ofApp) return {Unpacked::Kind::noApp};
    if (!list || !signature || !check(*list, *signature)) return {Unpacked::Kind::notSigned};
    const std::optional<SignedManifest> signedList = parseSignatureManifest(*list);
    // A valid signature is not enough: the list must also be for the app that was asked for.
    if (!signedList || signedList->name != QFile::encodeName(app)) return {Unpacked::Kind::notSigned};
    Listing listing(*signedList, unpackLimit(size));
    if (!listing.sound()) return {Unpacked::Kind::notSigned};
    listing.setSignature(*list, *signature);

    // Then every entry against the list, still nothing written.
    const Unpacked judged = eachEntry(archiveFd, size, [&](archive*, archive_entry* entry) {
        // The data is not read here; libarchive passes over it when the next header is asked for.
        // Contents are hashed in the last pass.
        return Unpacked{listing.judge(entry, prefix).kind};
    });
    if (judged.kind != Unpacked::Kind::done) return judged;
    if (!listing.whole()) return {Unpacked::Kind::notSigned};

    // Then the writing, each entry judged again as it comes.
    listing.restart();
    const std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                      archive_write_free);
    if (!out) return {Unpacked::Kind::broken};
    // Nothing may land outside the folder: no "..", no path through a link, modes exactly as set here.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM);
    const QByteArray root = QFile::encodeName(folder) + '/';
    const auto failedWrite = [&]() -> Unpacked {
        if (outOfRoom(archive_errno(out.get()))) return {Unpacked::Kind::noSpace, folder};
        return {Unpacked::Kind::broken};
    };
    const Unpacked written = eachEntry(archiveFd, size, [&](archive* in, archive_entry* entry) -> Unpacked {
        const Listing::Verdict verdict = listing.judge(entry, prefix);
        if (verdict.kind != Unpacked::Kind::done) return {verdict.kind};
        // The permissions come from the verdict and replace whatever the archive states, which
        // drops setuid and similar bits.
        if (verdict.type != AE_IFLNK) archive_entry_set_perm(entry, verdict.mode);
        archive_entry_set_pathname(entry, (root + prefix + verdict.path).constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return failedWrite();
        if (verdict.type == AE_IFREG) {
            // Stopped at the size it must give, before the excess is written; its bytes hashed as written.
            Crypto::Sha256 hash;
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            qint64 given = 0;
            while (true) {
                const int d = archive_read_data_block(in, &block, &length, &offset);
                if (d == ARCHIVE_EOF) break;
                // Blocks must follow each other without gaps, otherwise the running hash would not
                // cover the file as it lies on disk.
                if (d != ARCHIVE_OK || offset != given) return {Unpacked::Kind::broken};
                // Written as a subtraction because `given` never exceeds the size, so nothing can
                // overflow. With a size of 10 and 8 bytes given, a block of 3 is more than the 2
                // left and is refused unwritten.
                if (qint64(length) > verdict.size - given) return {Unpacked::Kind::notSigned};
                if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
                    return failedWrite();
                hash.add(QByteArrayView(static_cast<const char*>(block), qsizetype(length)));
                given += qint64(length);
            }
            // The loop above only stops an excess, so a file that ends short is caught here. An
            // empty file must still match the hash of no bytes.
            if (given != verdict.size || hash.result() != verdict.sha256) return {Unpacked::Kind::notSigned};
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return failedWrite();
        return done;
    });
    if (written.kind != Unpacked::Kind::done) return written;
    // libarchive puts off some folder attributes until the close, so the close can still fail and
    // has to be checked before reporting done.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return failedWrite();
    return done;
}

// The same unpacking with an Ed25519 key as the check; an empty key accepts no list.
Unpacked unpack(int archive, qint64 size, const QString& app, const QByteArray& publicKey,
                const QString& folder) {
    return unpack(
        archive, size, app,
        [&](const QByteArray& list, const QByteArray& signature) {
            return !publicKey.isEmpty() && Crypto::verifyEd25519(publicKey, list, signature);
        },
        folder);
}

} // namespace LMUpdater
