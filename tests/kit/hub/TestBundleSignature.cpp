#include "kit/hub/VeltaUpdater.h"

#include "tests/kit/hub/Bundles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QList<ZipItem>)

namespace {

const QByteArray kHash(64, 'a');
const QByteArray kHead = "bundle\tapp.delmar.notes\tNotes\n";

bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every path below `folder`, links not followed.
QStringList everything(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

// The signature manifest's lines, unpacking an archive safely, and checking a bundle against the
// owner's signature.
class TestBundleSignature : public QObject {
    Q_OBJECT

private slots:
    void manifestLines() {
        const QByteArray text = kHead + "Contents/Info.plist\t0644\t" + kHash + "\nContents/MacOS/x\t0755\t" +
                                kHash + "\nContents/l\tMacOS/x\n";
        const auto manifest = LMUpdater::parseSignatureManifest(text);
        QVERIFY(manifest);
        QCOMPARE(manifest->id, QByteArray("app.delmar.notes"));
        QCOMPARE(manifest->name, QByteArray("Notes"));
        const QList<LMUpdater::SignedEntry>& entries = manifest->entries;
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(1), (LMUpdater::SignedEntry{"Contents/MacOS/x", false, 0755, kHash, {}}));
        QCOMPARE(entries.at(2), (LMUpdater::SignedEntry{"Contents/l", true, 0, {}, "MacOS/x"}));
        QCOMPARE(LMUpdater::parseSignatureManifest(kHead),
                 std::optional<LMUpdater::SignedManifest>({"app.delmar.notes", "Notes", {}}));
    }

    void manifestRefused_data() {
        QTest::addColumn<QByteArray>("text");
        const QByteArray line = "a\t0644\t" + kHash + "\n";
        QTest::newRow("no final line feed") << kHead + line.chopped(1);
        QTest::newRow("unsorted") << kHead + "b\t0644\t" + kHash + "\n" + line;
        QTest::newRow("twice") << kHead + line + line;
        QTest::newRow("other mode") << kHead + "a\t0600\t" + kHash + "\n";
        QTest::newRow("mode without zero") << kHead + "a\t755\t" + kHash + "\n";
        QTest::newRow("upper-case hash") << kHead + "a\t0644\t" + kHash.toUpper() + "\n";
        QTest::newRow("short hash") << kHead + "a\t0644\t" + kHash.left(63) + "\n";
        QTest::newRow("absolute path") << kHead + "/a\t0644\t" + kHash + "\n";
        QTest::newRow("climbing path") << kHead + "x/../a\t0644\t" + kHash + "\n";
        QTest::newRow("dot path") << kHead + "./a\t0644\t" + kHash + "\n";
        QTest::newRow("empty component") << kHead + "x//a\t0644\t" + kHash + "\n";
        QTest::newRow("empty line") << kHead + "\n";
        QTest::newRow("four fields") << kHead + "a\t0644\t" + kHash + "\tx\n";
        QTest::newRow("one field") << kHead + "a\n";
        QTest::newRow("absolute link") << kHead + "a\t/etc/passwd\n";
        QTest::newRow("climbing link") << kHead + "Contents/a\t../../x\n";
        QTest::newRow("empty link") << kHead + "a\t\n";
        QTest::newRow("the signature listed") << kHead + "Contents/Signature/manifest\t0644\t" + kHash + "\n";
        QTest::newRow("not UTF-8") << kHead + "a\xff\t0644\t" + kHash + "\n";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no bundle line") << line;
        QTest::newRow("the bundle line last") << line + kHead;
        QTest::newRow("a bundle line without a name") << QByteArray("bundle\tapp.delmar.notes\n");
        QTest::newRow("an identifier with a blank") << QByteArray("bundle\tapp.delmar notes\tNotes\n");
        QTest::newRow("an empty identifier") << QByteArray("bundle\t\tNotes\n");
        QTest::newRow("a name with a folder") << QByteArray("bundle\tapp.delmar.notes\tx/Notes\n");
        QTest::newRow("a climbing name") << QByteArray("bundle\tapp.delmar.notes\t..\n");
    }
    void manifestRefused() {
        QFETCH(QByteArray, text);
        QCOMPARE(LMUpdater::parseSignatureManifest(text), std::nullopt);
    }

    void signedBundle_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as signed") << "" << true;
        QTest::newRow("a byte changed") << "tamper" << false;
        QTest::newRow("an extra file") << "extra" << false;
        QTest::newRow("an extra empty folder") << "folder" << false;
        QTest::newRow("a listed file missing") << "missing" << false;
        QTest::newRow("a mode changed") << "mode" << false;
        QTest::newRow("a link changed") << "relink" << false;
        QTest::newRow("a stranger's signature") << "stranger" << false;
        QTest::newRow("no signature") << "unsigned" << false;
        QTest::newRow("a signature of other bytes") << "resigned" << false;
        QTest::newRow("no key") << "nokey" << false;
        // Signed for another app and shipped under this one's name.
        QTest::newRow("renamed") << "renamed" << false;
        QTest::newRow("signed for another identifier") << "otherid" << false;
        QTest::newRow("no Info.plist") << "noinfo" << false;
    }
    void signedBundle() {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        const Ed25519Key owner;
        const Ed25519Key stranger;
        BundleRecipe recipe = BundleRecipe::app_("Notes", "notes", "1.0", 1);
        recipe.items << ZipItem{"Contents/Resources/data", ZipItem::Kind::file, "data"}
                     << ZipItem{"Contents/Current", ZipItem::Kind::link, {}, 0777, "Resources"};
        if (change == "otherid") recipe.id = "app.delmar.other";
        if (change == "noinfo") recipe.items.removeFirst();
        BundleRecipe made =
            change == "unsigned" ? recipe : recipe.signedBy(change == "stranger" ? stranger : owner);
        if (change == "renamed") made.app = "Other";
        QTemporaryDir dir;
        QVERIFY(LMUpdater::unpack(made.zip(), dir.filePath("x")));
        const QString app = dir.filePath("x/" + made.app + ".app");
        QCOMPARE(QFileInfo(app + "/Contents/MacOS/notes").permissions() & QFile::ExeOwner, QFile::ExeOwner);
        const QByteArray a = QFile::encodeName(app);
        if (change == "tamper") QVERIFY(put(app + "/Contents/Resources/data", "datA"));
        if (change == "extra") QVERIFY(put(app + "/Contents/Resources/more", "x"));
        if (change == "folder") QVERIFY(QDir().mkpath(app + "/Contents/Empty"));
        if (change == "missing") QVERIFY(QFile::remove(app + "/Contents/Resources/data"));
        if (change == "mode") QCOMPARE(::chmod(a + "/Contents/Resources/data", 0755), 0);
        if (change == "relink") {
            QVERIFY(QFile::remove(app + "/Contents/Current"));
            QVERIFY(QFile::link("MacOS", app + "/Contents/Current"));
        }
        if (change == "resigned") QVERIFY(put(app + "/Contents/Signature/manifest.sig", owner.sign("other")));
        QCOMPARE(LMUpdater::verifyBundle(app, change == "nokey" ? QByteArray() : owner.publicKey()), valid);
    }

    void unpackRefused_data() {
        QTest::addColumn<QList<ZipItem>>("items");
        QTest::newRow("an absolute name") << QList<ZipItem>{{"/tmp/Notes.app/x", ZipItem::Kind::file, "x"}};
        QTest::newRow("climbing") << QList<ZipItem>{{"Notes.app/../../escaped", ZipItem::Kind::file, "x"}};
        QTest::newRow("through a link out")
            << QList<ZipItem>{{"Notes.app/out", ZipItem::Kind::link, {}, 0777, "OUTSIDE"},
                              {"Notes.app/out/escaped", ZipItem::Kind::file, "x"}};
        QTest::newRow("twice the same name") << QList<ZipItem>{{"Notes.app/a", ZipItem::Kind::file, "1"},
                                                               {"Notes.app/a", ZipItem::Kind::file, "2"}};
    }
    void unpackRefused() {
        QFETCH(QList<ZipItem>, items);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("OUTSIDE")));
        QVERIFY(QDir().mkpath(dir.filePath("w/x")));
        for (ZipItem& item : items)
            item.target.replace("OUTSIDE", QFile::encodeName(dir.filePath("OUTSIDE")));
        QVERIFY(!LMUpdater::unpack(makeZip(items), dir.filePath("w/x")));
        // Nothing lands outside the folder.
        QCOMPARE(everything(dir.filePath("OUTSIDE")), QStringList());
        QVERIFY(!QFile::exists(dir.filePath("escaped")) && !QFile::exists(dir.filePath("w/escaped")));
        QVERIFY(!QFile::exists("/tmp/Notes.app/x"));
    }

    // An archive whose directory declares more than the limit is refused before anything is written.
    void unpackDeclaredTooMuch() {
        QTemporaryDir dir;
        const QByteArray zip = makeZip({{"A.app/a", ZipItem::Kind::file, QByteArray(600'000, '\0')},
                                        {"A.app/b", ZipItem::Kind::file, QByteArray(600'000, '\0')}});
        QVERIFY(zip.size() < 100'000);
        QVERIFY(!LMUpdater::unpack(zip, dir.filePath("x"), 1'000'000));
        QVERIFY(!QFile::exists(dir.filePath("x")));
        QVERIFY(LMUpdater::unpack(zip, dir.filePath("y"), 1'200'000));
        QCOMPARE(LMUpdater::unpackLimit(1000), 1000 * LMUpdater::unpackRatio);
        QCOMPARE(LMUpdater::unpackLimit(LMUpdater::unpackCap), LMUpdater::unpackCap);
        QCOMPARE(LMUpdater::unpackLimit(0), 0);
    }

    // A file that gives more than its directory entry declares: unpacking stops at the declared size.
    void unpackStopsAtTheDeclaredSize() {
        QTemporaryDir dir;
        QByteArray zip = makeZip({{"A.app/a", ZipItem::Kind::file, QByteArray(4'000'000, '\0')}});
        // The central directory's uncompressed size (at 24 in its record) and the local header's (at 22).
        const qsizetype central = zip.lastIndexOf("PK\x01\x02");
        QVERIFY(central > 0);
        const auto declare = [&](qsizetype at) {
            const quint32 small = 1000;
            for (int i = 0; i < 4; ++i)
                zip[at + i] = char((small >> (8 * i)) & 0xff);
        };
        declare(central + 24);
        if (const qsizetype local = zip.indexOf("PK\x03\x04");
            local >= 0 && zip.mid(local + 22, 4) != QByteArray(4, '\0'))
            declare(local + 22);
        QVERIFY(!LMUpdater::unpack(zip, dir.filePath("x"), 1'000'000));
        QVERIFY(QFileInfo(dir.filePath("x/A.app/a")).size() <= 1000);
    }

    void unpackModes() {
        QTemporaryDir dir;
        const QByteArray zip = makeZip({{"A.app/s", ZipItem::Kind::file, "x", 04711},
                                        {"A.app/w", ZipItem::Kind::file, "x", 0666},
                                        {"A.app/d", ZipItem::Kind::folder, {}, 0777}});
        const mode_t saved = ::umask(077);
        const bool ok = LMUpdater::unpack(zip, dir.filePath("x"));
        ::umask(saved);
        QVERIFY(ok);
        const auto mode = [&](const char* name) {
            struct stat st {};
            ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st);
            return st.st_mode & 07777;
        };
        QCOMPARE(mode("x/A.app/s"), 0755u);
        QCOMPARE(mode("x/A.app/w"), 0644u);
        QCOMPARE(mode("x/A.app/d"), 0755u);
        QVERIFY(!LMUpdater::unpack({}, dir.filePath("y")));
        QVERIFY(!LMUpdater::unpack("PK\x03\x04 not a zip", dir.filePath("y")));
    }
};

QTEST_GUILESS_MAIN(TestBundleSignature)
#include "TestBundleSignature.moc"
