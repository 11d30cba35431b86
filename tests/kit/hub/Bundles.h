#pragma once

// App bundles and their zip archives as the release's build makes them, signed with a key the test
// holds, and every way an archive or a bundle can be wrong.

#include "kit/hub/VeltaUpdater.h"
#include "platform/Crypto.h"
#include "platform/FilePieces.h"
#include "tests/Ed25519.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>

struct ZipItem {
    enum class Kind { file, folder, link };
    // As written into the archive, unchecked.
    QByteArray name;
    Kind kind = Kind::file;
    QByteArray data = {};
    unsigned mode = 0644;
    QByteArray target = {};
};

// The archive's bytes.
inline QByteArray makeZip(const QList<ZipItem>& items) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    QByteArray out(qsizetype(64) << 20, '\0');
    size_t used = 0;
    const qsizetype total = std::accumulate(items.begin(), items.end(), qsizetype(0),
                                            [](qsizetype n, const ZipItem& i) { return n + i.data.size(); });
    out.resize(std::max<qsizetype>(out.size(), total * 2 + (qsizetype(1) << 20)));
    archive_write_open_memory(a, out.data(), static_cast<size_t>(out.size()), &used);
    for (const ZipItem& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.constData());
        switch (item.kind) {
        case ZipItem::Kind::file:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, item.data.size());
            break;
        case ZipItem::Kind::folder:
            archive_entry_set_filetype(e, AE_IFDIR);
            break;
        case ZipItem::Kind::link:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, item.target.constData());
            break;
        }
        archive_entry_set_perm(e, item.mode);
        archive_entry_set_mtime(e, 1700000000, 0);
        archive_write_header(a, e);
        if (item.kind == ZipItem::Kind::file) archive_write_data(a, item.data.constData(), item.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

// The identifier the test's bundles carry unless told otherwise.
inline QString bundleIdFor(const QString& executable) {
    return QStringLiteral("app.delmar.") + executable;
}

inline QByteArray infoPlist(const QString& executable, const QString& version, qint64 build,
                            const QString& id = {}) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict>\n"
                          "<key>CFBundleExecutable</key><string>%1</string>\n"
                          "<key>CFBundleIdentifier</key><string>%4</string>\n"
                          "<key>CFBundleShortVersionString</key><string>%2</string>\n"
                          "<key>CFBundleVersion</key><string>%3</string>\n"
                          "</dict></plist>\n")
        .arg(executable, version)
        .arg(build)
        .arg(id.isEmpty() ? bundleIdFor(executable) : id)
        .toUtf8();
}

// One app bundle: its files (paths below "N.app/"), signed or not.
struct BundleRecipe {
    QString app;
    QList<ZipItem> items;
    // The identifier the signer binds the signature to, with `app` as the bundle's name.
    QString id = {};

    // An app whose executable `executable` runs `script` with /bin/sh; its identifier is `id`, or
    // bundleIdFor(executable).
    static BundleRecipe app_(const QString& app, const QString& executable, const QString& version,
                             qint64 build, const QByteArray& script = "#!/bin/sh\nexec sleep 600\n",
                             const QString& id = {}) {
        BundleRecipe b{app, {}, id.isEmpty() ? bundleIdFor(executable) : id};
        b.items << ZipItem{"Contents/Info.plist", ZipItem::Kind::file,
                           infoPlist(executable, version, build, b.id), 0644};
        b.items << ZipItem{"Contents/MacOS/" + executable.toUtf8(), ZipItem::Kind::file, script, 0755};
        return b;
    }

    // Whether the manifest is written as older signers wrote it, without sizes.
    bool sizeless = false;

    // The manifest of the regular files and links, as the signer writes it: the bundle's line first.
    QByteArray manifest() const {
        QList<QByteArray> lines;
        for (const ZipItem& item : items) {
            if (item.kind == ZipItem::Kind::file)
                lines << item.name + '\t' + ((item.mode & 0111) ? "0755" : "0644") + '\t' +
                             Crypto::sha256(item.data).toHex() +
                             (sizeless ? QByteArray() : '\t' + QByteArray::number(item.data.size())) + '\n';
            else if (item.kind == ZipItem::Kind::link)
                lines << item.name + '\t' + item.target + '\n';
        }
        std::sort(lines.begin(), lines.end());
        return "bundle\t" + id.toUtf8() + '\t' + app.toUtf8() + '\n' + lines.join();
    }

    // The items with the manifest and its signature by `key`.
    BundleRecipe signedBy(const Ed25519Key& key) const {
        BundleRecipe b = *this;
        const QByteArray m = manifest();
        b.items << ZipItem{"Contents/Signature/manifest", ZipItem::Kind::file, m, 0644};
        b.items << ZipItem{"Contents/Signature/manifest.sig", ZipItem::Kind::file, key.sign(m), 0644};
        return b;
    }

    // The archive: every item below "N.app/", then `extra` as it stands.
    QByteArray zip(const QList<ZipItem>& extra = {}) const {
        QList<ZipItem> all;
        for (ZipItem item : items) {
            item.name = app.toUtf8() + ".app/" + item.name;
            all << item;
        }
        return makeZip(all + extra);
    }
};

// What the updater's unpacking makes of the archive's bytes, read from a file of their own as the
// updater reads its download.
inline LMUpdater::Unpacked unpackBytes(const QByteArray& zip, const QString& app, const QByteArray& key,
                                       const QString& folder) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return {};
    LMUpdater::Unpacked out;
    if (::write(fd, zip.constData(), size_t(zip.size())) == zip.size())
        out = LMUpdater::unpack(fd, zip.size(), app, key, folder);
    ::close(fd);
    return out;
}

// Every entry of the archive written below `folder` as it stands, unchecked: a bundle as a test wants
// it on disk.
inline bool extractAll(const QByteArray& zip, const QString& folder) {
    archive* in = archive_read_new();
    archive_read_support_format_zip(in);
    archive* out = archive_write_disk_new();
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM);
    bool ok = archive_read_open_memory(in, zip.constData(), size_t(zip.size())) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    while (ok && archive_read_next_header(in, &entry) == ARCHIVE_OK) {
        archive_entry_set_pathname(entry, QFile::encodeName(folder + '/' + archive_entry_pathname(entry)));
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        while (ok && archive_read_data_block(in, &block, &length, &offset) == ARCHIVE_OK)
            ok = archive_write_data_block(out, block, length, offset) == ARCHIVE_OK;
        ok = ok && archive_write_finish_entry(out) == ARCHIVE_OK;
    }
    archive_read_free(in);
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

// `recipe` signed by `key` with one more file, "Contents/Resources/large" of `large` bytes, written to
// `path` as a stored zip in pieces, never held whole; `entry` with the archive's hash and size.
inline LMRelease::File writeLargeBundle(const QString& path, BundleRecipe recipe, LMRelease::File entry,
                                        qint64 large, const Ed25519Key& key) {
    const QByteArray name = "Contents/Resources/large";
    const auto block = [](qint64 i) { return QByteArray(1 << 20, char('a' + i % 26)); };
    Crypto::Sha256 hash;
    for (qint64 i = 0; i < large >> 20; ++i)
        hash.add(block(i));
    QList<QByteArray> lines = recipe.manifest().split('\n');
    lines.removeLast();
    const QByteArray head = lines.takeFirst();
    lines << name + "\t0644\t" + hash.result().toHex() + '\t' + QByteArray::number(large);
    std::sort(lines.begin(), lines.end());
    const QByteArray manifest = head + '\n' + lines.join('\n') + '\n';
    recipe.items << ZipItem{"Contents/Signature/manifest", ZipItem::Kind::file, manifest}
                 << ZipItem{"Contents/Signature/manifest.sig", ZipItem::Kind::file, key.sign(manifest)};
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_format_option(a, "zip", "compression", "store");
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    const auto header = [&](const QByteArray& entryName, qint64 size, unsigned mode) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, (recipe.app.toUtf8() + ".app/" + entryName).constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, size);
        archive_entry_set_perm(e, mode);
        archive_write_header(a, e);
        archive_entry_free(e);
    };
    for (const ZipItem& item : recipe.items) {
        header(item.name, item.data.size(), item.mode);
        archive_write_data(a, item.data.constData(), size_t(item.data.size()));
    }
    header(name, large, 0644);
    for (qint64 i = 0; i < large >> 20; ++i) {
        const QByteArray data = block(i);
        archive_write_data(a, data.constData(), size_t(data.size()));
    }
    archive_write_close(a);
    archive_write_free(a);
    FilePieces file(path, qint64(1) << 40);
    const std::optional<QByteArray> digest = sha256Of(file);
    entry.sha256 = digest ? QString::fromLatin1(digest->toHex()) : QString();
    entry.size = file.size();
    return entry;
}
