/*
 * Stores the current look and the person's list of named looks as JSON, and checks documents
 * handed in before storing them. LMLookChoice does the conversion: fromJson checks types and
 * isValid checks ranges as a separate step, so read() can return a choice that isValid would
 * refuse. LMEnvironmentLook holds the shared path under a mutex and reads or writes the file
 * there; LMLookMine derives its own file from that path and uses Defaults when there is none. To
 * edit the list, start from listForChange() and finish with save(), because list() keeps no copy
 * of content it cannot decode.
 */
#include "kit/look/EnvironmentLook.h"

#include "kit/look/LookImages.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace {

// The look files are not private: every app of the person reads them.
constexpr unsigned kFileMode = 0644;

// The tolerance is absolute, and a NaN is near nothing, not even itself.
bool near(double a, double b) {
    return std::abs(a - b) < 0.001;
}

bool within(double v, double lo, double hi) {
    return v >= lo && v <= hi; // false for NaN
}

// Gathers failures in `ok`, which no method sets back to true, so fromJson can read all fields and
// test once at the end. It holds a reference: the object must outlive it.
struct Reader {
    const QJsonObject& object;
    bool ok = true;

    QString text(const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString() || !v.toString().isValidUtf16()) ok = false;
        return v.toString();
    }
    double real(const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble())) ok = false;
        return v.toDouble();
    }
    std::optional<QString> optionalText(const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        // Missing and null both mean absent and leave `ok` alone; a present value of the wrong
        // type still fails through text().
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return text(key);
    }
    std::optional<double> optionalReal(const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return real(key);
    }
};

// The folder is made with the platform's default mode; a failure shows in the write that follows.
void writeBeside(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    (void)writeFileAtomically(path, bytes, kFileMode);
}

// A unit-test process has Qt Test's entry point loaded.
bool inUnitTest() {
    return ::dlsym(RTLD_DEFAULT, "_ZN5QTest5qExecEP7QObjectiPPc") != nullptr;
}

struct PathSlot {
    std::once_flag once;
    std::mutex mutex;
    std::optional<QString> path;
};

PathSlot& pathSlot() {
    static PathSlot slot;
    // The default is settled before any caller gets the slot, so it cannot overwrite a path from
    // setPath(). In a unit test the path stays empty: no look file is read or written until a path
    // is set, and LMLookMine turns to Defaults.
    std::call_once(slot.once, [] {
        if (inUnitTest()) return;
        if (qEnvironmentVariableIsSet("LM_LOOK_FILE"))
            slot.path = qEnvironmentVariable("LM_LOOK_FILE");
        else
            slot.path = Paths::home() + QStringLiteral("/.config/delmar/look.json");
    });
    return slot;
}

const QString kMineKey = QStringLiteral("look.mine");

} // namespace

std::optional<QByteArray> lmReadLookFile(const QString& path) {
    FileContents file = readRegularFile(path, kLMLookFileLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return std::move(file.data);
}

// Numbers match within near()'s tolerance, texts exactly. An absent blur or veil equals 0, so a
// choice without blur matches one with blur 0.
bool LMLookChoice::operator==(const LMLookChoice& o) const {
    return style == o.style && theme == o.theme && near(hue, o.hue) && near(glass, o.glass) &&
           near(tint, o.tint) && near(text, o.text) && near(contrast, o.contrast) && near(radius, o.radius) &&
           near(density, o.density) && accent == o.accent && bg == o.bg && ink == o.ink && image == o.image &&
           font == o.font && working == o.working && near(blur.value_or(0), o.blur.value_or(0)) &&
           near(veil.value_or(0), o.veil.value_or(0));
}

// Takes "#" and six hex digits in either case: "#1a2B3c" passes, "#fff" fails on its size. The
// size check comes first so that at(0) is within bounds.
bool LMLookChoice::isColour(const QString& text) {
    if (text.size() != 7 || text.at(0) != QLatin1Char('#')) return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

// Covers what fromJson leaves open: a hue of 1.5 decodes but is refused here. Limits are
// inclusive, NaN fails through within(), and an absent blur or veil is tested as 0. `style`,
// `font` and `working` are not checked, and an empty image name is accepted.
bool LMLookChoice::isValid() const {
    for (const auto* colour : {&accent, &bg, &ink})
        if (*colour && !isColour(**colour)) return false;
    if (image && !image->isEmpty() && !LMLookImages::isSafe(*image)) return false;
    static const QStringList themes{"system", "light", "dark", "auto"};
    if (!themes.contains(theme)) return false;
    for (const double v : {hue, glass, tint, contrast})
        if (!within(v, 0, 1)) return false;
    return within(text, 0.5, 2) && within(radius, 0, 3) && within(density, 0.5, 2) &&
           within(blur.value_or(0), 0, 60) && within(veil.value_or(0), 0, 1);
}

std::optional<LMLookChoice> LMLookChoice::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r{object};
    LMLookChoice c;
    c.style = r.text("style");
    c.hue = r.real("hue");
    c.glass = r.real("glass");
    c.tint = r.real("tint");
    c.theme = r.text("theme");
    c.text = r.real("text");
    c.contrast = r.real("contrast");
    c.radius = r.real("radius");
    c.density = r.real("density");
    c.accent = r.optionalText("accent");
    c.bg = r.optionalText("bg");
    c.ink = r.optionalText("ink");
    c.image = r.optionalText("image");
    c.font = r.optionalText("font");
    c.working = r.optionalText("working");
    c.blur = r.optionalReal("blur");
    c.veil = r.optionalReal("veil");
    if (!r.ok) return std::nullopt;
    return c;
}

std::optional<LMLookChoice> LMLookChoice::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

std::optional<Json::Ordered> LMLookChoice::toJson() const {
    // JSON has no form for NaN or infinity, so such a choice is refused before anything is built.
    for (const double v :
         {hue, glass, tint, text, contrast, radius, density, blur.value_or(0), veil.value_or(0)})
        if (!std::isfinite(v)) return std::nullopt;
    Json::Ordered o{{QStringLiteral("style"), style},       {QStringLiteral("hue"), hue},
                    {QStringLiteral("glass"), glass},       {QStringLiteral("tint"), tint},
                    {QStringLiteral("theme"), theme},       {QStringLiteral("text"), text},
                    {QStringLiteral("contrast"), contrast}, {QStringLiteral("radius"), radius},
                    {QStringLiteral("density"), density}};
    // Absent values are left out rather than written as null; fromJson reads either as absent.
    const auto optionalText = [&o](const char* key, const std::optional<QString>& v) {
        if (v) o.add(QLatin1String(key), *v);
    };
    optionalText("accent", accent);
    optionalText("bg", bg);
    optionalText("ink", ink);
    optionalText("image", image);
    optionalText("font", font);
    optionalText("working", working);
    if (blur) o.add(QStringLiteral("blur"), *blur);
    if (veil) o.add(QStringLiteral("veil"), *veil);
    return o;
}

std::optional<QByteArray> LMLookChoice::encode() const {
    const std::optional<Json::Ordered> object = toJson();
    if (!object) return std::nullopt;
    return Json::write(*object, Json::Compact);
}

namespace LMEnvironmentLook {

std::optional<QString> path() {
    PathSlot& slot = pathSlot();
    const std::lock_guard guard(slot.mutex);
    return slot.path;
}

void setPath(const std::optional<QString>& path) {
    PathSlot& slot = pathSlot();
    const std::lock_guard guard(slot.mutex);
    slot.path = path;
}

std::optional<LMFileStamp> modified() {
    const std::optional<QString> file = path();
    if (!file) return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(*file).constData(), &st) != 0) return std::nullopt;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The seconds are widened first so
    // the product is computed in 64 bits. The inode helps tell apart a replaced file that has the
    // same time.
    return LMFileStamp{static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                       static_cast<quint64>(st.st_ino)};
}

std::optional<QByteArray> data() {
    const std::optional<QString> file = path();
    if (!file) return std::nullopt;
    return lmReadLookFile(*file);
}

std::optional<LMLookChoice> read() {
    const std::optional<QByteArray> bytes = data();
    if (!bytes) return std::nullopt;
    return LMLookChoice::decode(*bytes);
}

void write(const LMLookChoice& choice) {
    const std::optional<QString> file = path();
    if (!file) return;
    // An equal choice is not rewritten, which leaves the stamp from modified() unchanged. Equality
    // has near()'s tolerance, so moving only hue from 0.5 to 0.5005 is not stored.
    if (const std::optional<LMLookChoice> current = read(); current && *current == choice) return;
    const std::optional<QByteArray> bytes = choice.encode();
    if (!bytes) return;
    writeBeside(*file, *bytes);
}

// Unlike the overload above, this one requires isValid() and stores the given bytes as they are,
// so fields that fromJson does not know survive.
bool write(const QByteArray& document) {
    const std::optional<QString> file = path();
    if (!file) return false;
    const std::optional<LMLookChoice> choice = LMLookChoice::decode(document);
    if (!choice || !choice->isValid()) return false;
    QDir().mkpath(QFileInfo(*file).absolutePath());
    return !writeFileAtomically(*file, document, kFileMode).has_value();
}

} // namespace LMEnvironmentLook

namespace LMLookMine {

// The list lives beside the look: "/x/look.json" leads to "/x/look-presets.json", so setPath()
// redirects both.
std::optional<QString> path() {
    const std::optional<QString> look = LMEnvironmentLook::path();
    if (!look) return std::nullopt;
    return QFileInfo(*look).dir().filePath(QStringLiteral("look-presets.json"));
}

std::optional<QByteArray> data() {
    if (const std::optional<QString> file = path()) return lmReadLookFile(*file);
    return Defaults::standard().data(kMineKey);
}

void setData(const std::optional<QByteArray>& data) {
    // save() passes on encode()'s empty result when a number is not finite; returning here keeps
    // the stored list as it was.
    if (!data) return;
    if (const std::optional<QString> file = path())
        writeBeside(*file, *data);
    else
        (void)Defaults::standard().setData(kMineKey, *data);
}

// One bad entry refuses the whole list, so a caller cannot save back a list that silently lost
// some looks.
std::optional<QList<LMMyLook>> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<LMMyLook> looks;
    for (const QJsonValue& entry : document.array()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!entry.isObject() || !name.isString() || !name.toString().isValidUtf16()) return std::nullopt;
        std::optional<LMLookChoice> choice = LMLookChoice::fromJson(object.value(QLatin1String("choice")));
        if (!choice) return std::nullopt;
        looks.append({name.toString(), std::move(*choice)});
    }
    return looks;
}

std::optional<QByteArray> encode(const QList<LMMyLook>& looks) {
    std::vector<Json::Ordered> array;
    array.reserve(static_cast<std::size_t>(looks.size()));
    for (const LMMyLook& look : looks) {
        std::optional<Json::Ordered> choice = look.choice.toJson();
        if (!choice) return std::nullopt;
        Json::Ordered entry{{QStringLiteral("name"), look.name}};
        entry.add(QStringLiteral("choice"), std::move(*choice));
        array.push_back(std::move(entry));
    }
    return Json::write(array, Json::Compact);
}

QList<LMMyLook> list() {
    const std::optional<QByteArray> bytes = data();
    if (!bytes) return {};
    return decode(*bytes).value_or(QList<LMMyLook>());
}

void save(const QList<LMMyLook>& looks) {
    setData(encode(looks));
}

// All looks are checked before anything is stored, so a refused document leaves the old list in
// place. The re-encoded list is what gets stored, so fields unknown to decode() are dropped. A
// name may have 60 graphemes, not 61.
bool accept(const QByteArray& document) {
    const std::optional<QList<LMMyLook>> looks = decode(document);
    if (!looks) return false;
    for (const LMMyLook& look : *looks)
        if (!look.choice.isValid() || Text::graphemeCount(look.name) > 60) return false;
    const std::optional<QByteArray> bytes = encode(*looks);
    if (!bytes) return false;
    setData(bytes);
    return true;
}

// A missing file or an empty store gives an empty list with nothing set aside. Content that is too
// large or does not decode goes to a ".broken" name first, so that a later save() need not replace
// its one copy.
QList<LMMyLook> listForChange() {
    const std::optional<QString> file = path();
    std::optional<QByteArray> bytes;
    bool aside = false;
    if (file) {
        FileContents read = readRegularFile(*file, kLMLookFileLimit);
        if (read.status == FileContents::Status::Read) bytes = std::move(read.data);
        // Too large to be a list of looks: kept aside like content that does not decode.
        aside = read.status == FileContents::Status::TooLarge;
    } else {
        bytes = Defaults::standard().data(kMineKey);
    }
    if (bytes) {
        if (std::optional<QList<LMMyLook>> looks = decode(*bytes)) return *looks;
        aside = true;
    }
    // Without a file, `aside` is true just when `bytes` was read, so `*bytes` below has a value.
    // For a file that is too large `bytes` is empty, but the rename needs just the path.
    if (!aside) return {};
    if (file) {
        // Replaces an older copy kept aside. Where this fails the folder takes no new file either.
        (void)std::rename(QFile::encodeName(*file).constData(),
                          QFile::encodeName(*file + QStringLiteral(".broken")).constData());
    } else {
        (void)Defaults::standard().setData(kMineKey + QStringLiteral(".broken"), *bytes);
    }
    return {};
}

} // namespace LMLookMine
