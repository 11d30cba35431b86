#include "kit/basics/Strings.h"
#include "kit/look/EnvironmentLook.h"
#include "kit/look/LookImages.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// A new QImage has undefined pixels, so the fill comes before any use.
QImage filled(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

// A JPEG of a landscape picture (red left half) with an EXIF orientation that turns it a quarter
// clockwise for showing: shown upright it is a portrait with red on top.
QByteArray sidewaysJpeg() {
    // Stored as 40x20; the orientation makes it 20x40 when shown, and the red columns 0 to 19
    // become the rows 0 to 19.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixelColor(x, y, Qt::red);
    const QByteArray jpeg = encoded(image, "jpeg");
    // APP1: "Exif\0\0", a big-endian TIFF header and one entry, Orientation (0x0112) = 6.
    const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + QByteArray(4, '\0');
    // Byte counts are passed explicitly here and above because the literals contain NUL bytes,
    // where a plain conversion from a C string would stop.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload give
    // 34, written high byte first as 0x00 0x22.
    const int length = static_cast<int>(payload.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += static_cast<char>(length >> 8);
    app1 += static_cast<char>(length & 0xff);
    app1 += payload;
    // The first two bytes are the start-of-image marker, which has to stay in front; the new
    // segment goes right behind it, ahead of what the encoder wrote.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Names the temporary pictures that generation has left behind; hidden files count too. An empty
// list is expected after success and failure alike.
QStringList leftovers() {
    return QDir(Paths::temporary()).entryList({QStringLiteral("lm-bg-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestLookImages : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Other tests running beside this one make their own pictures in the shared temporary folder;
    // this one's leftovers are counted in a folder of its own. The unprivileged run's folders are made
    // inside it too, so that account may pass through it.
    QTemporaryDir m_tmp;
    // Where added and generated pictures are stored; it lies beside the look file.
    QString m_own;
    // The bundled pictures, searched after the own folder.
    QString m_kit;
    // No test here moves this clock, so names made within one test share the same second.
    FakeClock m_clock;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid() && m_tmp.isValid());
        // QTemporaryDir creates its folder with mode 0700. With 0711 other accounts can pass
        // through it but still cannot list it.
        QVERIFY(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0711) == 0);
        // Both temporary folders exist by now, so this affects only what is created later.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        Clock::setShared(&m_clock);
    }
    // The clock is a member of this object, so the shared pointer is cleared before the object
    // goes away.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    // Qt Test runs this before every test function and every data row, so files, and a look path
    // changed by one test, do not carry over to the next.
    void init() {
        // This removes the folder itself as well, hence the mkpath after it.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        LMEnvironmentLook::setPath(m_dir.filePath(QStringLiteral("look.json")));
        m_own = m_dir.filePath(QStringLiteral("backgrounds"));
        m_kit = m_dir.filePath(QStringLiteral("kit"));
        LMLookImages::setBundled(m_kit);
        // The order matters: the first folder wins when both hold a name.
        QCOMPARE(LMLookImages::folders(), QStringList({m_own, m_kit}));
    }

    void listing() {
        // Two of these count as pictures, Sea.JPG and sea.png. The others fail by type, by a
        // leading dot, by a space, by a missing extension or by a second dot in the name.
        for (const char* name :
             {"Sea.JPG", "sea.png", "notes.txt", ".hidden.jpg", "a b.jpg", "noext", "x.y.png"})
            QVERIFY(writeFile(m_own + QLatin1Char('/') + QLatin1String(name), "x"));
        // A directory with a picture extension appears in the list too, as "folder".
        QDir().mkpath(m_own + QStringLiteral("/folder.webp"));
        // "sea" is in both folders and must be listed once.
        for (const char* name : {"sea.jpg", "zeta.png", "Alpha.webp"})
            QVERIFY(writeFile(m_kit + QLatin1Char('/') + QLatin1String(name), "x"));
        // Own names come first, then the kit's, each group sorted by character code, so "Sea"
        // stands before "folder" and "Alpha" follows "sea".
        QCOMPARE(LMLookImages::list(), QStringList({"Sea", "folder", "sea", "Alpha", "zeta"}));

        // The own folder hides the kit's picture of the same name.
        QCOMPARE(LMLookImages::url(QStringLiteral("sea")),
                 std::optional<QString>(m_own + QStringLiteral("/sea.png")));
        QCOMPARE(LMLookImages::url(QStringLiteral("zeta")),
                 std::optional<QString>(m_kit + QStringLiteral("/zeta.png")));
        // A listed name is found on a file system that tells cases apart.
        QCOMPARE(LMLookImages::url(QStringLiteral("Sea")),
                 std::optional<QString>(m_own + QStringLiteral("/Sea.JPG")));
        // The extension matches in any case, but the name itself must be spelled exactly.
        QCOMPARE(LMLookImages::url(QStringLiteral("SEA")), std::nullopt);
        // A name is given without its extension.
        QCOMPARE(LMLookImages::url(QStringLiteral("sea.png")), std::nullopt);
        QCOMPARE(LMLookImages::url(QStringLiteral("notes")), std::nullopt);
        // The bytes come back as stored, without decoding: "x" is no picture.
        QCOMPARE(LMLookImages::data(QStringLiteral("zeta")), std::optional<QByteArray>("x"));
    }

    // Each row names the losing file first, so the order of writing cannot explain the result.
    void extensionOrder_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::newRow("jpg before png") << QStringList{"p.png", "p.jpg"} << "p.jpg";
        QTest::newRow("exact spelling first") << QStringList{"p.JPG", "p.jpg"} << "p.jpg";
        // The type outranks the spelling: an oddly written .Jpg still beats an exact .png.
        QTest::newRow("jpg in any case before png") << QStringList{"p.png", "p.Jpg"} << "p.Jpg";
        QTest::newRow("jpeg") << QStringList{"p.webp", "p.JPEG"} << "p.JPEG";
    }
    void extensionOrder() {
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        for (const QString& file : files)
            QVERIFY(writeFile(m_own + QLatin1Char('/') + file, "x"));
        QCOMPARE(LMLookImages::url(QStringLiteral("p")),
                 std::optional<QString>(m_own + QLatin1Char('/') + found));
    }

    void withoutSharedFile() {
        // Without a look file there is no own folder: its pictures vanish from the list even
        // though they are on disk, and add has nowhere to store.
        LMEnvironmentLook::setPath(std::nullopt);
        QVERIFY(writeFile(m_own + QStringLiteral("/own.jpg"), "x"));
        QVERIFY(writeFile(m_kit + QStringLiteral("/kit.jpg"), "x"));
        QCOMPARE(LMLookImages::folders(), QStringList({m_kit}));
        QCOMPARE(LMLookImages::list(), QStringList({"kit"}));
        const QString source = m_dir.filePath(QStringLiteral("in.png"));
        // A valid picture, so the refusal below comes from the missing folder and not from the
        // source.
        QVERIFY(writeFile(source, encoded(filled(10, 10), "png")));
        QCOMPARE(LMLookImages::add(source), std::nullopt);
    }

    void sizes_data() {
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        // The longer side is cut to 1920 and the ratio kept: 1920 / 4000 = 0.48, and 3000 * 0.48 =
        // 1440. Smaller pictures are not enlarged.
        QTest::newRow("4000x3000") << QSize(4000, 3000) << QSize(1920, 1440);
        QTest::newRow("3000x4000") << QSize(3000, 4000) << QSize(1440, 1920);
        QTest::newRow("1000x800 keeps its size") << QSize(1000, 800) << QSize(1000, 800);
        QTest::newRow("1920x1920 keeps its size") << QSize(1920, 1920) << QSize(1920, 1920);
    }
    void sizes() {
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        const QString source = m_dir.filePath(QStringLiteral("in.png"));
        QVERIFY(writeFile(source, encoded(filled(in.width(), in.height()), "png")));
        const std::optional<QString> name = LMLookImages::add(source, QStringLiteral("big"));
        QCOMPARE(name, std::optional<QString>(QStringLiteral("big")));
        // The source is a PNG; the stored copy is a JPEG under the given name.
        QImageReader reader(m_own + QStringLiteral("/big.jpg"));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.size(), out);
        // A given name replaces its picture.
        QVERIFY(writeFile(source, encoded(filled(10, 20), "png")));
        QCOMPARE(LMLookImages::add(source, QStringLiteral("big")), name);
        QCOMPARE(QImageReader(m_own + QStringLiteral("/big.jpg")).size(), QSize(10, 20));
    }

    void storedUpright() {
        const QString source = m_dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(writeFile(source, sidewaysJpeg()));
        // The reader reports the size before any orientation is applied, which shows that the
        // source really lies on its side.
        QCOMPARE(QImageReader(source).size(), QSize(40, 20));
        const std::optional<QString> name = LMLookImages::add(source, QStringLiteral("photo"));
        QVERIFY(name);
        QImageReader reader(*LMLookImages::url(*name));
        // With the transform on, an orientation left in the stored file would be applied while
        // reading and could hide pixels that were never turned.
        reader.setAutoTransform(false);
        const QImage stored = reader.read();
        QCOMPARE(stored.size(), QSize(20, 40));
        // JPEG is lossy, so the colours are compared with limits. The two points lie well inside
        // the upper and lower halves of the 20x40 picture.
        QVERIFY(stored.pixelColor(10, 5).red() > 200 && stored.pixelColor(10, 5).blue() < 60);
        QVERIFY(stored.pixelColor(10, 35).blue() > 200 && stored.pixelColor(10, 35).red() < 60);
    }

    // A WebP picture, of the types a look takes, is read and stored as its JPEG copy.
    void webp() {
        const QString source = QStringLiteral(FIXTURES_DIR "/picture.webp");
        // Decoding the fixture directly first separates a missing WebP reader from a failure in
        // add.
        const QImage decoded = QImageReader(source).read();
        QCOMPARE(decoded.size(), QSize(4, 2));
        QCOMPARE(decoded.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(decoded.pixelColor(3, 1), QColor(Qt::white));
        // Where a folder holds it, it is listed and found.
        QVERIFY(QDir().mkpath(m_own));
        // QFile::copy does not create folders, so the own folder is made beforehand.
        QVERIFY(QFile::copy(source, m_own + QStringLiteral("/dawn.webp")));
        QVERIFY(LMLookImages::list().contains(QStringLiteral("dawn")));
        const std::optional<QString> name = LMLookImages::add(source, QStringLiteral("tiny"));
        QCOMPARE(name, std::optional<QString>(QStringLiteral("tiny")));
        QCOMPARE(QImageReader(*LMLookImages::url(*name)).size(), QSize(4, 2));
    }

    void refusals() {
        const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(text, "not a picture"));
        QCOMPARE(LMLookImages::add(text), std::nullopt);
        const QString source = m_dir.filePath(QStringLiteral("in.png"));
        QVERIFY(writeFile(source, encoded(filled(10, 10), "png")));
        // A good source with a bad name: a path that climbs out of the folder, then a name with a
        // dot, which lookup could not tell from an extension.
        QCOMPARE(LMLookImages::add(source, QStringLiteral("../up")), std::nullopt);
        QCOMPARE(LMLookImages::add(source, QStringLiteral("a.b")), std::nullopt);
        QVERIFY(LMLookImages::list().isEmpty());
    }

    // Pictures added within the same second keep each other.
    void sameSecondNames() {
        const QString source = m_dir.filePath(QStringLiteral("in.png"));
        QVERIFY(writeFile(source, encoded(filled(10, 10), "png")));
        const QString second = QString::number(m_clock.now().toSecsSinceEpoch());
        // Without a given name, add picks "my-" and the seconds, and counts on from -2 when that
        // is taken. A given name replaces the old picture instead.
        QCOMPARE(LMLookImages::add(source), std::optional<QString>("my-" + second));
        QCOMPARE(LMLookImages::add(source), std::optional<QString>("my-" + second + "-2"));
        QCOMPARE(LMLookImages::add(source), std::optional<QString>("my-" + second + "-3"));
        QCOMPARE(LMLookImages::list().size(), 3);
    }

    // Two errors are told apart: "notool" when the script is missing or refused and does not run,
    // "fail" when it ran but gave no usable picture.
    void generate_data() {
        QTest::addColumn<QString>("script"); // empty: no script
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("how"); // "file", "link" or "stranger's"
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("result"); // "gen" or a text key
        // Records its arguments for the test, then copies a ready picture to the output path, its
        // second argument.
        const QString good = QStringLiteral("import json, os, shutil, sys\n"
                                            "json.dump(sys.argv, open(os.environ['FAKE_ARGS'], 'w'))\n"
                                            "shutil.copy(os.environ['FAKE_PICTURE'], sys.argv[2])\n");
        // Leaves a valid picture but exits with 1, so the exit code alone must cause the refusal.
        const QString fails = QStringLiteral("import shutil, os, sys\n"
                                             "shutil.copy(os.environ['FAKE_PICTURE'], sys.argv[2])\n"
                                             "sys.exit(1)\n");
        const QString noPicture =
            QStringLiteral("open(__import__('sys').argv[2], 'w').write('no picture')\n");
        // Sleeps far longer than the test waits, so the limit given to generate has to end it,
        // even though a picture is already there.
        const QString hangs = QStringLiteral("import shutil, os, sys, time\n"
                                             "shutil.copy(os.environ['FAKE_PICTURE'], sys.argv[2])\n"
                                             "time.sleep(600)\n");
        QTest::newRow("success") << good << 0644 << "file" << 60'000 << "gen";
        QTest::newRow("no script") << QString() << 0644 << "file" << 60'000 << "look.image.notool";
        QTest::newRow("exit 1") << fails << 0644 << "file" << 60'000 << "look.image.fail";
        QTest::newRow("no picture") << noPicture << 0644 << "file" << 60'000 << "look.image.fail";
        QTest::newRow("hangs past the limit") << hangs << 0644 << "file" << 500 << "look.image.fail";
        // From here on the script is the good one; just its permissions, kind or owner differ.
        QTest::newRow("group may write") << good << 0664 << "file" << 60'000 << "look.image.notool";
        QTest::newRow("others may write") << good << 0646 << "file" << 60'000 << "look.image.notool";
        QTest::newRow("a link") << good << 0644 << "link" << 60'000 << "look.image.notool";
        QTest::newRow("someone else's") << good << 0644 << "stranger's" << 60'000 << "look.image.notool";
    }
    void generate() {
        QFETCH(QString, script);
        QFETCH(int, mode);
        QFETCH(QString, how);
        QFETCH(int, limitMs);
        QFETCH(QString, result);
        if (how == QLatin1String("stranger's") && ::geteuid() != 0) QSKIP("only root can give a file away");

        const QString home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        // A failing check returns from the test at once; the guard puts HOME back in that case
        // too.
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString tool = home + QStringLiteral("/Projects/axis-kit/tools/gen_image_fal.py");
        const QString args = m_dir.filePath(QStringLiteral("args.json"));
        const QString picture = m_dir.filePath(QStringLiteral("made.png"));
        // 2400x1350 is above the limit, so the stored copy must be scaled by 0.8 to 1920x1080.
        QVERIFY(writeFile(picture, encoded(filled(2400, 1350), "png")));
        qputenv("FAKE_ARGS", QFile::encodeName(args));
        qputenv("FAKE_PICTURE", QFile::encodeName(picture));
        if (!script.isEmpty()) {
            // For the link case the script lies elsewhere with acceptable permissions, and the
            // tool's path is a symbolic link to it.
            const QString file =
                how == QLatin1String("link") ? m_dir.filePath(QStringLiteral("real.py")) : tool;
            QVERIFY(writeFile(file, script.toUtf8()));
            // Set explicitly because the umask would otherwise influence the mode.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), static_cast<mode_t>(mode)) == 0);
            if (how == QLatin1String("link")) {
                QDir().mkpath(QFileInfo(tool).path());
                QVERIFY(QFile::link(file, tool));
            }
            if (how == QLatin1String("stranger's"))
                QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
        }

        // Spaces and non-Latin letters show that the prompt reaches the script whole, as a single
        // argument.
        const QString prompt = QStringLiteral("море на рассвете");
        // The first limit belongs to the script; the 60 seconds are how long the test itself waits
        // for an answer.
        const std::optional<Result<QString>> r =
            waitFor(LMLookImages::generate(prompt, std::chrono::milliseconds(limitMs)), 60'000);
        QVERIFY(r);
        const QString second = QString::number(m_clock.now().toSecsSinceEpoch());
        if (result == QLatin1String("gen")) {
            QVERIFY2(r->ok(), qPrintable(r->error()));
            QCOMPARE(r->value(), "gen-" + second);
            QCOMPARE(QImageReader(*LMLookImages::url(r->value())).size(), QSize(1920, 1080));
            QFile argsFile(args);
            QVERIFY(argsFile.open(QIODevice::ReadOnly));
            // Python's json.dump escapes non-ASCII letters by default; parsing the JSON restores
            // them for the comparison.
            const QStringList got = QJsonDocument::fromJson(argsFile.readAll()).toVariant().toStringList();
            QCOMPARE(got.size(), 5);
            QCOMPARE(got.at(0), tool);
            QCOMPARE(got.at(1),
                     prompt + QStringLiteral(", wallpaper, soft light, no text, no letters, no logos"));
            QVERIFY2(
                QRegularExpression(QRegularExpression::escape(Paths::temporary()) +
                                   QStringLiteral("/lm-bg-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png"))
                    .match(got.at(2))
                    .hasMatch(),
                qPrintable(got.at(2)));
            QCOMPARE(got.mid(3), QStringList({"--size", "landscape_16_9"}));
        } else {
            QVERIFY(!r->ok());
            QCOMPARE(r->error(), LM::t(result));
            // A picture the script wrote before failing must not end up among the backgrounds.
            QVERIFY(LMLookImages::list().isEmpty());
        }
        QCOMPARE(leftovers(), QStringList());
        // The good script writes this file first, so its absence proves that a refused script was
        // never started. init removed any earlier copy.
        if (result == QLatin1String("look.image.notool")) QVERIFY(!QFile::exists(args));
        QVERIFY(runUnprivileged());
    }

    // Two generated pictures of the same second keep each other.
    void generatedNamesAreUnique() {
        const QString home = m_dir.filePath(QStringLiteral("home"));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString picture = m_dir.filePath(QStringLiteral("made.png"));
        QVERIFY(writeFile(picture, encoded(filled(30, 20), "png")));
        qputenv("FAKE_PICTURE", QFile::encodeName(picture));
        const QString tool = home + QStringLiteral("/Projects/axis-kit/tools/gen_image_fal.py");
        QVERIFY(writeFile(tool,
                          "import shutil, os, sys\nshutil.copy(os.environ['FAKE_PICTURE'], sys.argv[2])\n"));
        // Access for the owner alone is accepted. No execute bit is set, so the script has to be
        // run through an interpreter.
        QVERIFY(::chmod(QFile::encodeName(tool).constData(), 0600) == 0);
        const QString second = QString::number(m_clock.now().toSecsSinceEpoch());
        // The clock stands still, so the second round finds its name taken and must move on to
        // "-2".
        for (const QString& expected : {"gen-" + second, "gen-" + second + "-2"}) {
            const std::optional<Result<QString>> r =
                waitFor(LMLookImages::generate(QStringLiteral("x")), 60'000);
            QVERIFY(r && r->ok());
            QCOMPARE(r->value(), expected);
        }
        QCOMPARE(leftovers(), QStringList());
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestLookImages)
#include "TestLookImages.moc"
