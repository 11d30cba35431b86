/*
 * Checks LMUpdater's manifest parser, unpacker and bundle verifier. The parser gets its text
 * directly, while the other two work on bundles made from a BundleRecipe, which is signed with a
 * test key, zipped, and then either extracted for verifyBundle or handed to unpackBytes. The order
 * of steps decides what a case means: an edit before signedBy becomes part of what is signed,
 * while an edit after it makes the bundle disagree with its list.
 */
#include "kit/hub/VeltaUpdater.h"

#include "tests/Ed25519.h"
#include "tests/kit/hub/Bundles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace LMUpdater {
// QCOMPARE finds this overload through the argument's namespace and prints both values with it
// when they differ. QtTest frees the returned string, which is why it comes from QTest::toString.
char* toString(const Unpacked& unpacked) {
    return QTest::toString(QString::number(int(unpacked.kind)) + ": " + unpacked.where);
}
} // namespace LMUpdater

namespace {

// Sixty-four "a" characters have the form of a lower-case hexadecimal SHA-256, which is enough for
// the parser; no file is hashed in the manifest tests.
const QByteArray kHash(64, 'a');
const QByteArray kHead = "bundle\tapp.delmar.notes\tNotes\n";

// Unlike a copy or a move, this rewrites an existing file in place and keeps its mode, so only the
// bytes change. The parent folder must already exist.
bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every path below `folder`, links not followed.
QStringList everything(const QString& folder) {
    QStringList out;
    // Hidden brings in dot files and System brings in broken links, so that a stray entry of
    // either sort is seen as well.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Directory order is not fixed, so the list is sorted to be comparable.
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
        // An older list's line without a size stands beside one with it.
        const QByteArray text = kHead + "Contents/Info.plist\t0644\t" + kHash + "\nContents/MacOS/x\t0755\t" +
                                kHash + "\t1234\nContents/l\tMacOS/x\n";
        // The number of fields tells the lines apart: three for a file without a size, four for a
        // file with one, two for a link and its target.
        const auto manifest = LMUpdater::parseSignatureManifest(text);
        QVERIFY(manifest);
        QCOMPARE(manifest->id, QByteArray("app.delmar.notes"));
        QCOMPARE(manifest->name, QByteArray("Notes"));
        const QList<LMUpdater::SignedEntry>& entries = manifest->entries;
        QCOMPARE(entries.size(), 3);
        // The mode is read as octal. The size member is not given here, so the entry must hold its
        // default and not a size of its own.
        QCOMPARE(entries.at(0), (LMUpdater::SignedEntry{"Contents/Info.plist", false, 0644, kHash, {}}));
        QCOMPARE(entries.at(1), (LMUpdater::SignedEntry{"Contents/MacOS/x", false, 0755, kHash, {}, 1234}));
        // A link has neither mode nor hash, so these stay 0 and empty.
        QCOMPARE(entries.at(2), (LMUpdater::SignedEntry{"Contents/l", true, 0, {}, "MacOS/x"}));
        // The bundle line alone is a valid manifest with no entries.
        QCOMPARE(LMUpdater::parseSignatureManifest(kHead),
                 std::optional<LMUpdater::SignedManifest>({"app.delmar.notes", "Notes", {}}));
    }

    // Each row departs from a valid manifest in one respect, so a row that parses points to the
    // one rule that was lost.
    void manifestRefused_data() {
        QTest::addColumn<QByteArray>("text");
        // Valid by itself after kHead; the rows below spoil it or put it in the wrong place.
        const QByteArray line = "a\t0644\t" + kHash + "\n";
        QTest::newRow("no final line feed") << kHead + line.chopped(1);
        QTest::newRow("unsorted") << kHead + "b\t0644\t" + kHash + "\n" + line;
        // Paths must rise strictly: equal neighbours are refused as well as the falling "b", "a"
        // of the row before.
        QTest::newRow("twice") << kHead + line + line;
        // 0600 is a proper mode in itself, but not one that a list may name.
        QTest::newRow("other mode") << kHead + "a\t0600\t" + kHash + "\n";
        QTest::newRow("mode without zero") << kHead + "a\t755\t" + kHash + "\n";
        // Still correct hexadecimal, but a hash may be written in only one way.
        QTest::newRow("upper-case hash") << kHead + "a\t0644\t" + kHash.toUpper() + "\n";
        QTest::newRow("short hash") << kHead + "a\t0644\t" + kHash.left(63) + "\n";
        QTest::newRow("absolute path") << kHead + "/a\t0644\t" + kHash + "\n";
        QTest::newRow("climbing path") << kHead + "x/../a\t0644\t" + kHash + "\n";
        QTest::newRow("dot path") << kHead + "./a\t0644\t" + kHash + "\n";
        QTest::newRow("empty component") << kHead + "x//a\t0644\t" + kHash + "\n";
        QTest::newRow("empty line") << kHead + "\n";
        QTest::newRow("a size that is no number") << kHead + "a\t0644\t" + kHash + "\tx\n";
        QTest::newRow("a signed size") << kHead + "a\t0644\t" + kHash + "\t+5\n";
        // "05" would be a second spelling of 5. Like the sign in the row above, it is refused so
        // that a size has one form.
        QTest::newRow("a size with a leading zero") << kHead + "a\t0644\t" + kHash + "\t05\n";
        QTest::newRow("an empty size") << kHead + "a\t0644\t" + kHash + "\t\n";
        // Twenty nines are about 10^20, while an unsigned 64-bit number ends near 1.8 × 10^19. The
        // value must be refused and not wrap round.
        QTest::newRow("a size past 64 bits") << kHead + "a\t0644\t" + kHash + "\t99999999999999999999\n";
        QTest::newRow("five fields") << kHead + "a\t0644\t" + kHash + "\t5\t5\n";
        QTest::newRow("one field") << kHead + "a\n";
        QTest::newRow("absolute link") << kHead + "a\t/etc/passwd\n";
        // The target counts from the link's own folder, Contents: the first ".." reaches the
        // bundle's root and the second leaves it.
        QTest::newRow("climbing link") << kHead + "Contents/a\t../../x\n";
        QTest::newRow("empty link") << kHead + "a\t\n";
        // The manifest cannot hold its own hash, so its folder has no place in the list.
        QTest::newRow("the signature listed") << kHead + "Contents/Signature/manifest\t0644\t" + kHash + "\n";
        QTest::newRow("not UTF-8") << kHead + "a\xff\t0644\t" + kHash + "\n";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no bundle line") << line;
        // The same two lines in the right order would parse; the bundle line has to come first.
        QTest::newRow("the bundle line last") << line + kHead;
        QTest::newRow("a bundle line without a name") << QByteArray("bundle\tapp.delmar.notes\n");
        QTest::newRow("an identifier with a blank") << QByteArray("bundle\tapp.delmar notes\tNotes\n");
        QTest::newRow("an empty identifier") << QByteArray("bundle\t\tNotes\n");
        // The name is matched with the .app folder's name, so it must be a single path component.
        // The next row refuses ".." for the same reason.
        QTest::newRow("a name with a folder") << QByteArray("bundle\tapp.delmar.notes\tx/Notes\n");
        QTest::newRow("a climbing name") << QByteArray("bundle\tapp.delmar.notes\t..\n");
    }
    void manifestRefused() {
        QFETCH(QByteArray, text);
        QCOMPARE(LMUpdater::parseSignatureManifest(text), std::nullopt);
    }

    // The change is a keyword that signedBundle acts on, and only the unchanged bundle may pass.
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
        // These two edits come before signing, so the signature itself holds and the refusal has
        // to come from what the bundle contains.
        if (change == "otherid") recipe.id = "app.delmar.other";
        if (change == "noinfo") recipe.items.removeFirst();
        BundleRecipe made =
            change == "unsigned" ? recipe : recipe.signedBy(change == "stranger" ? stranger : owner);
        // Renamed after signing: the folder becomes Other.app while the signed list still says
        // Notes.
        if (change == "renamed") made.app = "Other";
        QTemporaryDir dir;
        QVERIFY(extractAll(made.zip(), dir.filePath("x")));
        const QString app = dir.filePath("x/" + made.app + ".app");
        // Makes sure that extraction kept the execute bit. If it were lost, every bundle would
        // fail on its modes, and the refusals below would prove nothing.
        QCOMPARE(QFileInfo(app + "/Contents/MacOS/notes").permissions() & QFile::ExeOwner, QFile::ExeOwner);
        const QByteArray a = QFile::encodeName(app);
        // "datA" is as long as "data", so the size still agrees and only the hash can give it
        // away.
        if (change == "tamper") QVERIFY(put(app + "/Contents/Resources/data", "datA"));
        if (change == "extra") QVERIFY(put(app + "/Contents/Resources/more", "x"));
        // An empty folder has no line in the list, so comparing files alone would miss it.
        if (change == "folder") QVERIFY(QDir().mkpath(app + "/Contents/Empty"));
        if (change == "missing") QVERIFY(QFile::remove(app + "/Contents/Resources/data"));
        // 0755 is a mode that a list may name, just not the one listed for this file.
        if (change == "mode") QCOMPARE(::chmod(a + "/Contents/Resources/data", 0755), 0);
        // The old link goes first because QFile::link does not overwrite. MacOS exists in the
        // bundle, so the new link is sound and only differs from the listed target.
        if (change == "relink") {
            QVERIFY(QFile::remove(app + "/Contents/Current"));
            QVERIFY(QFile::link("MacOS", app + "/Contents/Current"));
        }
        // A real signature by the right key, but over other bytes than the manifest's.
        if (change == "resigned") QVERIFY(put(app + "/Contents/Signature/manifest.sig", owner.sign("other")));
        // Without a key nothing can be verified, so the answer is false even for an untouched
        // bundle.
        QCOMPARE(LMUpdater::verifyBundle(app, change == "nokey" ? QByteArray() : owner.publicKey()), valid);
    }

    // Every way an archive can differ from its bundle's signed list: refused, and where the list alone
    // shows it, before anything is written; nothing ever lands outside the folder.
    void unpackRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("written");
        // The table carries the kinds as plain int, which needs no metatype declaration. Here
        // broken is for an unreadable archive or a forbidden name, notSigned for one that
        // disagrees with its signed list.
        const int broken = int(LMUpdater::Unpacked::Kind::broken);
        const int notSigned = int(LMUpdater::Unpacked::Kind::notSigned);
        QTest::newRow("an absolute name") << "absolute" << broken << false;
        QTest::newRow("a climbing name") << "climbing" << broken << false;
        QTest::newRow("through a link out") << "through" << notSigned << false;
        QTest::newRow("twice the same name") << "twice" << notSigned << false;
        QTest::newRow("an unlisted file") << "unlisted" << notSigned << false;
        QTest::newRow("an unlisted empty folder") << "folder" << notSigned << false;
        QTest::newRow("60,000 unlisted empty folders") << "folders" << notSigned << false;
        QTest::newRow("a file larger than listed") << "larger" << notSigned << false;
        QTest::newRow("a file smaller than listed") << "smaller" << notSigned << false;
        QTest::newRow("a listed file missing") << "missing" << notSigned << false;
        QTest::newRow("a link to elsewhere") << "relink" << notSigned << false;
        QTest::newRow("a file where a link is listed") << "notlink" << notSigned << false;
        QTest::newRow("a stranger's signature") << "stranger" << notSigned << false;
        QTest::newRow("no signature") << "unsigned" << notSigned << false;
        QTest::newRow("signed for another app") << "renamed" << notSigned << false;
        // The only row that leaves something on disk: name and size match the list, so the
        // difference shows only once the bytes are unpacked and hashed.
        QTest::newRow("other bytes of the listed size") << "tamper" << notSigned << true;
        QTest::newRow("another app's archive")
            << "otherapp" << int(LMUpdater::Unpacked::Kind::noApp) << false;
        QTest::newRow("not a zip") << "garbage" << broken << false;
        QTest::newRow("empty") << "empty" << broken << false;
    }
    void unpackRefused() {
        QFETCH(QString, kind);
        QFETCH(int, outcome);
        QFETCH(bool, written);
        const Ed25519Key owner;
        QTemporaryDir dir;
        // A folder beside the target that must still be empty at the end. Its absolute path also
        // serves as a name and as a link target in the archive.
        const QByteArray outside = QFile::encodeName(dir.filePath("OUTSIDE"));
        QVERIFY(QDir().mkpath(dir.filePath("OUTSIDE")));
        QVERIFY(QDir().mkpath(dir.filePath("w")));
        BundleRecipe recipe = BundleRecipe::app_("Notes", "notes", "1.0", 1);
        recipe.items << ZipItem{"Contents/Resources/data", ZipItem::Kind::file, "data"}
                     << ZipItem{"Contents/Current", ZipItem::Kind::link, {}, 0777, "Resources"};
        const Ed25519Key stranger;
        BundleRecipe made =
            kind == "unsigned" ? recipe : recipe.signedBy(kind == "stranger" ? stranger : owner);
        QList<ZipItem> extra;
        if (kind == "absolute") extra << ZipItem{outside + "/abs", ZipItem::Kind::file, "x"};
        // Counted from w/x, the first ".." undoes Notes.app and the second leaves x, so the file
        // would land at w/escaped.
        if (kind == "climbing") extra << ZipItem{"Notes.app/../../escaped", ZipItem::Kind::file, "x"};
        // Neither name climbs. The harm would come from writing the second entry through the link
        // made by the first, into OUTSIDE.
        if (kind == "through")
            extra << ZipItem{"Notes.app/out", ZipItem::Kind::link, {}, 0777, outside}
                  << ZipItem{"Notes.app/out/escaped", ZipItem::Kind::file, "x"};
        // The extra items give their full names in the archive, while those in made.items are
        // relative to the bundle.
        if (kind == "twice")
            extra << ZipItem{"Notes.app/Contents/Resources/data", ZipItem::Kind::file, "data"};
        if (kind == "unlisted") made.items << ZipItem{"Contents/Resources/more", ZipItem::Kind::file, "x"};
        if (kind == "folder") made.items << ZipItem{"Contents/Empty", ZipItem::Kind::folder};
        if (kind == "folders")
            for (int i = 0; i < 60'000; ++i)
                made.items << ZipItem{"Contents/E/" + QByteArray::number(i), ZipItem::Kind::folder};
        // The recipe starts with two items of its own, so index 2 is the data file and index 3 the
        // link. Both are changed after signing, and the list still describes the old ones.
        if (kind == "larger") made.items[2].data += "more";
        if (kind == "smaller") made.items[2].data.chop(1);
        if (kind == "tamper") made.items[2].data = "datA";
        if (kind == "missing") made.items.removeAt(2);
        if (kind == "relink") made.items[3].target = "MacOS";
        // The file's content equals the link's target, so only the kind of entry differs.
        if (kind == "notlink") made.items[3] = ZipItem{"Contents/Current", ZipItem::Kind::file, "Resources"};
        if (kind == "renamed") made = BundleRecipe::app_("Other", "notes", "1.0", 1).signedBy(owner);
        // "renamed" ships a bundle signed as Other under the name Notes. "otherapp" does the
        // reverse, so the archive has no Notes.app at all and the result is noApp.
        if (kind == "renamed" || kind == "otherapp") made.app = kind == "renamed" ? "Notes" : "Other";
        QByteArray zip = made.zip(extra);
        // Begins with the mark of a zip entry, so a look at the first four bytes is not enough to
        // refuse it.
        if (kind == "garbage") zip = "PK\x03\x04 not a zip";
        if (kind == "empty") zip.clear();
        const LMUpdater::Unpacked got = unpackBytes(zip, "Notes", owner.publicKey(), dir.filePath("w/x"));
        QCOMPARE(int(got.kind), outcome);
        // Whether the target folder exists shows if the refusal came before or after the first
        // write.
        QCOMPARE(QFile::exists(dir.filePath("w/x")), written);
        QCOMPARE(everything(dir.filePath("OUTSIDE")), QStringList());
        // The two places a climbing name could reach: one and two levels above w/x.
        QVERIFY(!QFile::exists(dir.filePath("escaped")) && !QFile::exists(dir.filePath("w/escaped")));
    }

    // A whole bundle unpacks to exactly what its list names, with the modes it names, and verifies.
    void unpackSigned_data() {
        QTest::addColumn<bool>("sizeless");
        QTest::newRow("a list with sizes") << false;
        QTest::newRow("an older list without sizes") << true;
    }
    void unpackSigned() {
        QFETCH(bool, sizeless);
        const Ed25519Key owner;
        BundleRecipe recipe = BundleRecipe::app_("Notes", "notes", "1.0", 1);
        recipe.sizeless = sizeless;
        // Neither 04711 nor 0666 is a mode a list may name. The checks below expect 0755 and 0644,
        // so the set-user-ID bit and the wider write access must not reach the disk.
        recipe.items << ZipItem{"Contents/Resources/s", ZipItem::Kind::file, "x", 04711}
                     << ZipItem{"Contents/Resources/w", ZipItem::Kind::file, "x", 0666}
                     << ZipItem{"Contents/Current", ZipItem::Kind::link, {}, 0777, "Resources"};
        BundleRecipe made = recipe.signedBy(owner);
        // Added after signing and therefore unlisted, but it holds listed files and so is allowed,
        // unlike an empty folder. Its 0777 must not be taken over.
        made.items.prepend(ZipItem{"Contents/Resources", ZipItem::Kind::folder, {}, 0777});
        QTemporaryDir dir;
        // With this mask a file created as 0755 would end up as 0700, so the exact modes below
        // show that they are set explicitly. The mask belongs to the whole process and is put back
        // before any check can return early.
        const mode_t saved = ::umask(077);
        const LMUpdater::Unpacked got =
            unpackBytes(made.zip(), "Notes", owner.publicKey(), dir.filePath("x"));
        ::umask(saved);
        QCOMPARE(got, LMUpdater::Unpacked{LMUpdater::Unpacked::Kind::done});
        // Uses lstat so that a link would be reported as itself. The mask 07777 keeps the special
        // bits visible, and a missing file gives 0 because the structure starts zeroed.
        const auto mode = [&](const char* name) {
            struct stat st {};
            ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st);
            return st.st_mode & 07777;
        };
        QCOMPARE(mode("x/Notes.app/Contents/Resources/s"), 0755u);
        QCOMPARE(mode("x/Notes.app/Contents/Resources/w"), 0644u);
        QCOMPARE(mode("x/Notes.app/Contents/Resources"), 0755u);
        // symLinkTarget gives an absolute path, so the relative "Resources" is expected in its
        // resolved form.
        QCOMPARE(QFileInfo(dir.filePath("x/Notes.app/Contents/Current")).symLinkTarget(),
                 dir.filePath("x/Notes.app/Contents/Resources"));
        QVERIFY(LMUpdater::verifyBundle(dir.filePath("x/Notes.app"), owner.publicKey()));
    }

    // An older list gives no sizes: its files together may declare no more than the archive's own size
    // allows, and a file that gives more than it declares stops there.
    void unpackOlderListWithinTheArchivesBound() {
        const Ed25519Key owner;
        BundleRecipe recipe = BundleRecipe::app_("A", "a", "1.0", 1);
        recipe.sizeless = true;
        // 8 << 20 is 8,388,608 zero bytes, which pack into very little, so the declared size far
        // exceeds what the small archive allows.
        recipe.items << ZipItem{"Contents/zeros", ZipItem::Kind::file, QByteArray(8 << 20, '\0')};
        const QByteArray zip = recipe.signedBy(owner).zip();
        // Guards the test's own premise: if the limit ever grew past 8 MiB, the refusal below
        // would no longer be due.
        QVERIFY(LMUpdater::unpackLimit(zip.size()) < (8 << 20));
        QTemporaryDir dir;
        QCOMPARE(unpackBytes(zip, "A", owner.publicKey(), dir.filePath("x")).kind,
                 LMUpdater::Unpacked::Kind::notSigned);
        // The declared sizes already exceed the limit, so nothing may have been written.
        QVERIFY(!QFile::exists(dir.filePath("x")));
        // The same content with sizes in the signed list is accepted, so the bound comes from the
        // missing sizes and not from the high compression.
        recipe.sizeless = false;
        QCOMPARE(unpackBytes(recipe.signedBy(owner).zip(), "A", owner.publicKey(), dir.filePath("y")).kind,
                 LMUpdater::Unpacked::Kind::done);

        // The limit is the archive's size times unpackRatio, held at unpackCap: an archive as
        // large as the cap gets the cap and not a multiple of it, and an empty one gets 0.
        QCOMPARE(LMUpdater::unpackLimit(1000), 1000 * LMUpdater::unpackRatio);
        QCOMPARE(LMUpdater::unpackLimit(LMUpdater::unpackCap), LMUpdater::unpackCap);
        QCOMPARE(LMUpdater::unpackLimit(0), 0);
    }

    // A file that gives more than its directory entry declares stops at the declared size.
    void unpackStopsAtTheDeclaredSize() {
        const Ed25519Key owner;
        BundleRecipe recipe = BundleRecipe::app_("A", "a", "1.0", 1);
        // With a size in the signed list the false declaration would be caught by comparison.
        // Without one, the stop while unpacking is what gets tested.
        recipe.sizeless = true;
        recipe.items << ZipItem{"Contents/big", ZipItem::Kind::file, QByteArray(4'000'000, '\0')};
        QByteArray zip = recipe.signedBy(owner).zip();
        // The central directory's uncompressed size (at 24 in its record) and the local header's (at 22).
        const QByteArray name = "A.app/Contents/big";
        qsizetype central = -1;
        // The four mark bytes may also turn up by chance in packed data, so a hit counts only if
        // the file's name follows at 46, after the record's fixed part.
        for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 1))
            if (zip.mid(at + 46, name.size()) == name) central = at;
        QVERIFY(central > 0);
        // Overwrites four bytes in place, lowest first: 1000 is 0x3E8, so E8 03 00 00. The archive
        // keeps its length and the offsets stored in it stay right.
        const auto declare = [&](qsizetype at) {
            const quint32 small = 1000;
            for (int i = 0; i < 4; ++i)
                zip[at + i] = char((small >> (8 * i)) & 0xff);
        };
        declare(central + 24);
        const qsizetype local = zip.indexOf("PK\x03\x04" + QByteArray(26, '\0').left(0));
        // In a local header the name starts at 30. A size field of zeros is left alone, since a
        // zip may give the size after the data instead.
        for (qsizetype at = local; at >= 0; at = zip.indexOf("PK\x03\x04", at + 1))
            if (zip.mid(at + 30, name.size()) == name && zip.mid(at + 22, 4) != QByteArray(4, '\0'))
                declare(at + 22);
        QTemporaryDir dir;
        // The exact kind of refusal is left open; what counts is that the unpacking does not end
        // as done.
        QVERIFY(unpackBytes(zip, "A", owner.publicKey(), dir.filePath("x")).kind !=
                LMUpdater::Unpacked::Kind::done);
        // The content is 4,000,000 bytes, so anything over 1000 means that writing went past the
        // declared size. A file that is not there has size 0 and also meets the bound.
        QVERIFY(QFileInfo(dir.filePath("x/A.app/Contents/big")).size() <= 1000);
    }
};

// Runs the tests with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestBundleSignature)
#include "TestBundleSignature.moc"
