/*
 * Finds, lists, imports and generates the background pictures that a look refers to by name. Names
 * are looked up first in the "backgrounds" folder beside the shared look file, then in the bundled
 * folder. An import decodes a file, shrinks it if needed and writes it as JPEG into the first of
 * these; generating runs a Python script that leaves a temporary picture, which then takes the
 * same import path. The bundled folder's location is shared by the whole process and guarded by a
 * mutex.
 */
#include "kit/look/LookImages.h"

#include "kit/basics/Strings.h"
#include "kit/look/EnvironmentLook.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Uuid.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>

#include <mutex>

namespace {

// In pixels, for either side: 3840 by 2160 becomes 1920 by 1080, and smaller pictures are never
// enlarged.
constexpr int kLongestSide = 1920;
constexpr int kJpegQuality = 82;
// Far above any picture worth showing behind a window; a larger file is no picture of ours.
constexpr qint64 kPictureLimit = qint64(64) << 20;

struct BundledSlot {
    std::once_flag once;
    std::mutex mutex;
    std::optional<QString> folder;
};

BundledSlot& bundledSlot() {
    static BundledSlot slot;
    // The default is filled in before anyone gets the slot, setBundled() included, so it cannot
    // overwrite a folder set earlier. Later reads and writes rely on the mutex.
    std::call_once(slot.once, [] {
        slot.folder = Paths::home() + QStringLiteral("/Projects/lumora/assets/backgrounds");
    });
    return slot;
}

std::optional<QString> ownFolder() {
    const std::optional<QString> look = LMEnvironmentLook::path();
    if (!look) return std::nullopt;
    // For "/a/look.json" this is "/a/backgrounds". Without a look path there is no own folder, and
    // imports fail.
    return QFileInfo(*look).dir().filePath(QStringLiteral("backgrounds"));
}

// Every entry of a folder, hidden ones included, in code order.
QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    names.sort(Qt::CaseSensitive);
    return names;
}

QString secondsName(const QString& prefix) {
    return prefix + QString::number(Clock::shared().now().toSecsSinceEpoch());
}

// `base`, or the first of base-2, base-3... that names no picture yet.
QString unused(const QString& base) {
    QString name = base;
    // If "my-1700000000" is taken, "my-1700000000-2" is tried next. url() also finds nothing for a
    // name that has grown past the length limit, which ends the loop; addAs() therefore checks the
    // result again.
    for (int n = 2; LMLookImages::url(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

// With `unique`, a taken name is not replaced but numbered on.
std::optional<QString> addAs(const QString& file, const QString& wanted, bool unique) {
    const std::optional<QString> folder = ownFolder();
    if (!folder) return std::nullopt;
    // The picture may be anything the person or the script left there: a FIFO, a device, a huge file.
    FileContents contents = readRegularFile(file, kPictureLimit);
    if (contents.status != FileContents::Status::Read) return std::nullopt;
    QBuffer source(&contents.data);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // Turns the pixels upright by the file's orientation mark, since the JPEG written below is
    // given none.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() > kLongestSide || image.height() > kLongestSide)
        image = image.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    if (!LMLookImages::isSafe(wanted)) return std::nullopt;
    const QString name = unique ? unused(wanted) : wanted;
    if (!LMLookImages::isSafe(name)) return std::nullopt;

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    // JPEG has no transparency, so the alpha channel is dropped before writing.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
    QDir().mkpath(*folder);
    // A true result means the write failed. That also covers a folder that could not be made just
    // above.
    if (writeFileAtomically(*folder + QLatin1Char('/') + name + QStringLiteral(".jpg"), buffer.data(), 0644))
        return std::nullopt;
    return name;
}

} // namespace

namespace LMLookImages {

// With neither dots nor slashes allowed, a name can't lead out of its folder or bring its own
// extension. The limit of 64 leaves the extension out.
bool isSafe(const QString& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'_'))
            return false;
    }
    return true;
}

std::optional<QString> bundled() {
    BundledSlot& slot = bundledSlot();
    const std::lock_guard guard(slot.mutex);
    return slot.folder;
}

void setBundled(const std::optional<QString>& folder) {
    BundledSlot& slot = bundledSlot();
    const std::lock_guard guard(slot.mutex);
    slot.folder = folder;
}

// The order is that of the lookup: "jpg" comes first, so a fresh import is found ahead of an older
// PNG of the same name in that folder.
const QStringList& extensions() {
    static const QStringList list{"jpg", "jpeg", "png", "webp"};
    return list;
}

// The order matters: an own picture hides a bundled one of the same name, whatever their
// extensions.
QStringList folders() {
    QStringList list;
    if (const std::optional<QString> own = ownFolder()) list << *own;
    if (const std::optional<QString> kit = bundled()) list << *kit;
    return list;
}

std::optional<QString> url(const QString& name) {
    if (!isSafe(name)) return std::nullopt;
    for (const QString& folder : folders()) {
        std::optional<QStringList> names; // listed only when an exact spelling is missing
        for (const QString& extension : extensions()) {
            const QString exact = name + QLatin1Char('.') + extension;
            if (QFileInfo::exists(folder + QLatin1Char('/') + exact))
                return folder + QLatin1Char('/') + exact;
            if (!names) names = entries(folder);
            // Only the extension may differ in case: "sky.JPG" answers to "sky". The equal length
            // keeps out "sky.old.jpg", which has the right start and end too.
            for (const QString& entry : *names)
                if (entry.size() == exact.size() && entry.startsWith(name + QLatin1Char('.')) &&
                    entry.endsWith(extension, Qt::CaseInsensitive))
                    return folder + QLatin1Char('/') + entry;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> data(const QString& name) {
    const std::optional<QString> file = url(name);
    if (!file) return std::nullopt;
    FileContents contents = readRegularFile(*file, kPictureLimit);
    if (contents.status != FileContents::Status::Read) return std::nullopt;
    return std::move(contents.data);
}

QStringList list() {
    QStringList names;
    QSet<QString> seen;
    for (const QString& folder : folders()) {
        QStringList found;
        for (const QString& entry : entries(folder)) {
            const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
            // Skips entries without a dot and those whose only dot comes first, such as ".jpg",
            // which would leave an empty name.
            if (dot <= 0) continue;
            if (extensions().contains(entry.mid(dot + 1).toLower())) found << entry.left(dot);
        }
        // Sorted again because dropping extensions changes the order: "a-b.jpg" precedes "a.jpg",
        // yet "a" precedes "a-b".
        found.sort(Qt::CaseSensitive);
        for (const QString& name : std::as_const(found)) {
            // "sky.jpg" and "sky.png" give one entry, as do equal names in both folders, because
            // url() resolves a name to a single file.
            if (!isSafe(name) || seen.contains(name)) continue;
            seen.insert(name);
            names << name;
        }
    }
    return names;
}

std::optional<QString> add(const QString& file, const std::optional<QString>& name) {
    // A name given by the caller replaces that name's JPEG; a name made from the clock is numbered
    // on, as two imports may fall in the same second.
    if (name) return addAs(file, *name, false);
    return addAs(file, secondsName(QStringLiteral("my-")), true);
}

// The prompt is taken by value because the coroutine may outlive the caller's text while it waits
// for the script.
QCoro::Task<Result<QString>> generate(QString prompt, std::chrono::milliseconds limit) {
    const QString script = Paths::home() + QStringLiteral("/Projects/axis-kit/tools/gen_image_fal.py");
    if (!Paths::isOwnFile(script))
        co_return Result<QString>::failure(LM::t(QStringLiteral("look.image.notool")));

    // A fresh id for each run keeps simultaneous runs from writing to the same file.
    const QString output =
        Paths::temporary() + QStringLiteral("/lm-bg-") + upperUuid(newUuid()) + QStringLiteral(".png");
    const QStringList arguments{QStringLiteral("python3"),
                                script,
                                prompt +
                                    QStringLiteral(", wallpaper, soft light, no text, no letters, no logos"),
                                output,
                                QStringLiteral("--size"),
                                QStringLiteral("landscape_16_9")};
    // Milliseconds become fractional seconds: 1500 ms gives 1.5.
    ExecOptions options{.timeout = std::chrono::duration<double>(limit).count()};
    const QString env = QStringLiteral("/usr/bin/env");
    const RunResult run = co_await exec(env, arguments, std::move(options));

    std::optional<QString> name;
    if (run.code == 0) name = addAs(output, secondsName(QStringLiteral("gen-")), true);
    // Runs after the import has read the picture, and also when the script failed, so no
    // half-written output stays behind.
    QFile::remove(output);
    if (name) co_return *name;
    co_return Result<QString>::failure(LM::t(QStringLiteral("look.image.fail")));
}

} // namespace LMLookImages
