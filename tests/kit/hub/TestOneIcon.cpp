/*
 * Checks which menu bar bundles LMOneIcon gathers, pins by default and hides. The expected lists
 * are built from LMModule::all() by catalogue() and without(), so they follow the catalogue as it
 * changes, and comparing them checks the order too. init() gives a test function an emptied hub
 * root, which matters because hiddenBundles() is asked twice: with settings and records passed in,
 * then with both read back from files under that root.
 */
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaSupervisor.h"
#include "tests/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

LMMenuBarIconRecord record(const QString& bundle) {
    LMMenuBarIconRecord r;
    r.bundle = bundle;
    r.pid = 1;
    return r;
}

// The catalogue's bundles, with or without the folding ones.
QStringList catalogue(std::optional<bool> fold) {
    QStringList out;
    // A bundle shared by several modules is listed once, at its first place. The repeat test comes
    // after the fold filter, so a bundle with both folding and other modules would show up in both
    // halves.
    for (const LMModule& m : LMModule::all())
        if (!m.bundle.isEmpty() && (!fold || m.fold == *fold) && !out.contains(m.bundle))
            out.append(m.bundle);
    return out;
}

QStringList without(QStringList list, const QStringList& gone) {
    list.removeIf([&](const QString& b) { return gone.contains(b); });
    return list;
}

const QStringList kHosts{"app.delmar.korvana", "app.delmar.os"};

} // namespace

Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestOneIcon : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        const QString root = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        // init() runs before each data row too, and the rows of one function share this path, so
        // the files of the row before must go first.
        QVERIFY(QDir(root).removeRecursively());
        LMHub::setRoot(root);
    }

    void known() {
        const QStringList known = LMOneIcon::known(
            {record("app.other"), record(""), record("app.delmar.wardel"), record("app.other")});
        // The catalogue comes first and in its own order. Of the four records only app.other adds
        // to it, once, as the wardel bundle is already there and the empty one is dropped.
        QCOMPARE(known, catalogue(std::nullopt) << "app.other");
        QVERIFY(!known.contains(QString()));
    }

    void defaultPinned() {
        const QStringList pinned = LMOneIcon::defaultPinned();
        QCOMPARE(pinned, without(catalogue(false), {"app.delmar.os"}));
        QVERIFY(!pinned.isEmpty());
    }

    void hiddenBundles_data() {
        QTest::addColumn<bool>("oneIcon");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<std::optional<QStringList>>("pinned");
        QTest::addColumn<QStringList>("expected");
        const QStringList outside{"app.outside"};
        QTest::newRow("one icon, hub app not installed: only the own hidden list")
            << true << false << std::optional<QStringList>() << QStringList{"app.delmar.wardel"};
        QTest::newRow("one icon, no pinned list: what folds and what is outside the catalogue")
            << true << true << std::optional<QStringList>() << without(catalogue(true), kHosts) + outside;
        QTest::newRow("one icon, an empty pinned list: all but the hosts")
            << true << true << std::optional<QStringList>(QStringList{})
            << without(catalogue(std::nullopt), kHosts) + outside;
        QTest::newRow("one icon, pinned by the person")
            << true << true << std::optional<QStringList>(QStringList{"app.outside", "app.delmar.wardel"})
            << without(catalogue(std::nullopt), kHosts + QStringList{"app.delmar.wardel"});
        // Of the four hidden names the two hosts and app.unknown drop out, which leaves the wardel
        // bundle; the empty pinned list has no say here.
        QTest::newRow("no one icon: the own hidden list, known ones only")
            << false << true << std::optional<QStringList>(QStringList{}) << QStringList{"app.delmar.wardel"};
    }
    void hiddenBundles() {
        QFETCH(bool, oneIcon);
        QFETCH(bool, installed);
        QFETCH(std::optional<QStringList>, pinned);
        QFETCH(QStringList, expected);
        const LMMenuBarSettings bar{
            .hidden = {"app.delmar.os", "app.delmar.korvana", "app.delmar.wardel", "app.unknown"},
            .pinned = pinned};
        // Registered twice, and once more though the catalogue has it.
        const QList<LMMenuBarIconRecord> records{record("app.outside"), record("app.delmar.korvana"),
                                                 record("app.outside"), record("app.delmar.wardel")};
        const QStringList hidden =
            LMOneIcon::hiddenBundles(LMVeltaSettings{.oneIcon = oneIcon}, bar, records, installed);
        QCOMPARE(hidden, expected);
        for (const QString& host : kHosts)
            QVERIFY(!hidden.contains(host));

        // Not given, the settings and the records come from the hub.
        LMMenuBar::writeJSON(bar.toJson(), LMMenuBar::settingsFile(LMHub::root()));
        // The two app.outside records share one file name, so the hub ends up with three records
        // for the four.
        for (const LMMenuBarIconRecord& r : records)
            LMMenuBar::writeJSON(r.toJson(), LMMenuBar::recordFile(LMHub::root(), r.bundle));
        QCOMPARE(LMOneIcon::hiddenBundles(LMVeltaSettings{.oneIcon = oneIcon}, std::nullopt, std::nullopt,
                                          installed),
                 expected);
    }

    // Nothing in the hub: the defaults, and no record.
    void emptyHub() {
        // Default settings have one icon on: with the hub app installed the folding bundles go,
        // without it the hidden list applies, and that is empty here.
        QCOMPARE(LMOneIcon::hiddenBundles(LMVeltaSettings{}, std::nullopt, std::nullopt, true),
                 without(catalogue(true), kHosts));
        QCOMPARE(LMOneIcon::hiddenBundles(LMVeltaSettings{}, std::nullopt, std::nullopt, false),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestOneIcon)
#include "TestOneIcon.moc"
