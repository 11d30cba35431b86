/*
 * Checks a fixed table of 17 modules by exact content, by look-up on id or bundle, and by
 * conversion to JSON and back. Qt Test runs each private slot by itself; a slot whose name ends in
 * _data fills a table first, and its partner then runs once per row of it. The slots share no
 * members: each reads the one static table behind LMModule::all(), often by position, so the order
 * of the modules is part of what is pinned here. The decoding cases start from the first module's
 * own JSON and alter one key at a time.
 */
#include "kit/hub/Velta.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

// The suite's module catalogue: its rows, both look-ups and the JSON form.
class TestVelta : public QObject {
    Q_OBJECT

private slots:
    // A failed QCOMPARE leaves the method at once, so the size check comes first and the later
    // at() calls up to 16 are not reached with a shorter table.
    void rows() {
        const QList<LMModule>& all = LMModule::all();
        QCOMPARE(all.size(), 17);
        QStringList ids;
        for (const LMModule& m : all)
            ids << m.id;
        // Order matters as well as content: position 3 is zev, 11 is tarnel, 14 is voltana. A
        // module inserted in the middle shifts the numbers used below and in find_data().
        QCOMPARE(ids, QStringList({"lumora", "os", "agent", "zev", "pelora", "wardel", "axis-os", "kordan",
                                   "kestrin", "marven", "tovrin", "tarnel", "studio", "lisanta", "voltana",
                                   "garvel", "tallyra"}));
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 17);
        // Built once: every call hands out the same table.
        QCOMPARE(&LMModule::all(), &all);

        // The facts other parts of the suite lean on.
        const LMModule os = all.at(1);
        QCOMPARE(os.bundle, QStringLiteral("app.delmar.os"));
        QCOMPARE(os.agents, QStringList{os.bundle});
        const LMModule agent = all.at(2);
        QCOMPARE(agent.app, QStringLiteral("Delmar Agent"));
        QCOMPARE(agent.agents, QStringList{"app.delmar.agent"});
        // An agent name without a bundle: the bundle look-up for "app.delmar.agent" in find_data()
        // expects nothing because of this.
        QVERIFY(agent.bundle.isEmpty());
        QCOMPARE(all.at(3).port, std::optional<int>(4747));
        QCOMPARE(all.at(6).port, std::optional<int>(4949));
        QCOMPARE(all.at(16).agents, QStringList{"app.delmar.tallyra-stats"});
        QCOMPARE(all.at(16).start, LMModule::Start::timer);
        // Counted because the loop alone would also pass if no row had the start kind "part".
        // Together they hold that a parent is set on exactly one row, pelora, and names zev.
        int parts = 0;
        for (const LMModule& m : all) {
            if (m.start != LMModule::Start::part) {
                QCOMPARE(m.parent, std::nullopt);
                continue;
            }
            ++parts;
            QCOMPARE(m.id, QStringLiteral("pelora"));
            QCOMPARE(m.parent, std::optional<QString>(QStringLiteral("zev")));
        }
        QCOMPARE(parts, 1);
        for (const int i : {0, 4, 16})
            QVERIFY(all.at(i).app.isEmpty() && all.at(i).exe.isEmpty() && all.at(i).bundle.isEmpty());
        QCOMPARE(all.at(9).exe, QStringLiteral("marven-mac"));
        QCOMPARE(all.at(9).bundle, QStringLiteral("app.delmar.marven.mac"));
        QCOMPARE(all.at(15).about,
                 QStringLiteral("Слежка и восстановление, антирасточительство, скрипты для ручных операций"));
    }

    // The one-icon defaults pin the bundles of the rows that do not fold, the hub's own left out.
    void pinnedByDefault() {
        // The whole list is compared, so a second module that does not fold and has a bundle fails
        // this test until it is added here.
        QStringList pinned;
        for (const LMModule& m : LMModule::all())
            if (!m.fold && !m.bundle.isEmpty() && m.bundle != QLatin1String("app.delmar.os"))
                pinned << m.bundle;
        QCOMPARE(pinned, QStringList{"app.delmar.voltana"});
    }

    // The column names and types must match the QFETCH calls in find().
    void find_data() {
        QTest::addColumn<bool>("byBundle");
        QTest::addColumn<QString>("key");
        // Zero cannot stand for "nothing", since it is the position of lumora.
        QTest::addColumn<int>("row"); // -1: nothing
        QTest::newRow("zev") << false << "zev" << 3;
        QTest::newRow("first") << false << "lumora" << 0;
        QTest::newRow("last") << false << "tallyra" << 16;
        QTest::newRow("capitals") << false << "ZEV" << -1;
        QTest::newRow("blank around") << false << " zev" << -1;
        QTest::newRow("empty id") << false << "" << -1;
        QTest::newRow("a bundle is no id") << false << "app.delmar.tessa" << -1;
        QTest::newRow("hub") << true << "app.delmar.os" << 1;
        QTest::newRow("voltana") << true << "app.delmar.voltana" << 14;
        QTest::newRow("setup") << true << "app.tarnel" << 11;
        // Four rows have no bundle; the empty text must not find them.
        QTest::newRow("empty bundle") << true << "" << -1;
        QTest::newRow("agent's launch agent") << true << "app.delmar.agent" << -1;
        QTest::newRow("bundle in capitals") << true << "APP.DELMAR.OS" << -1;
        QTest::newRow("an id is no bundle") << true << "os" << -1;
    }
    void find() {
        QFETCH(bool, byBundle);
        QFETCH(QString, key);
        QFETCH(int, row);
        // Both look-ups return an optional copy, so a hit is compared with the table row by value,
        // not by address.
        const std::optional<LMModule> found = byBundle ? LMModule::findBundle(key) : LMModule::find(key);
        if (row < 0)
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found, std::optional<LMModule>(LMModule::all().at(row)));
    }

    void json() {
        const LMModule core = LMModule::all().at(0);
        const QJsonObject json = core.toJson();
        QVERIFY(!json.contains("port"));
        QVERIFY(!json.contains("parent"));
        // QJsonObject::keys() returns the keys sorted, so this list has to stay in alphabetical
        // order whatever order toJson() writes them in.
        QCOMPARE(json.keys(), QStringList({"about", "agents", "app", "bundle", "en", "exe", "fold", "id",
                                           "live", "project", "roles", "ru", "start", "symbol"}));
        QCOMPARE(json.value("start").toString(), QStringLiteral("core"));
        QCOMPARE(json.value("roles").toArray(), QJsonArray({"main", "second"}));
        QCOMPARE(LMModule::fromJson(json), std::optional<LMModule>(core));

        // Every row, through its JSON text and back.
        for (const LMModule& m : LMModule::all()) {
            // Going through text, not just the object, also proves that the values survive being
            // written out and parsed.
            const QJsonObject written = QJsonDocument::fromJson(QJsonDocument(m.toJson()).toJson()).object();
            QCOMPARE(written.contains("port"), m.port.has_value());
            QCOMPARE(written.contains("parent"), m.parent.has_value());
            QCOMPARE(LMModule::fromJson(written), std::optional<LMModule>(m));
        }
        const QJsonObject zev = LMModule::find("zev")->toJson();
        // toInt() gives 0 for a value that is not a number, so a port written as the text "4747"
        // would fail here.
        QCOMPARE(zev.value("port").toInt(), 4747);
        QCOMPARE(LMModule::find("pelora")->toJson().value("parent").toString(), QStringLiteral("zev"));
    }

    void decode_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::addColumn<bool>("decodes");
        // The same 14 keys that json() expects from the first module; port and parent are left out
        // because a module decodes without them.
        const QStringList required{"id",  "ru",     "en",    "about",  "symbol", "project", "app",
                                   "exe", "bundle", "start", "agents", "roles",  "fold",    "live"};
        for (const QString& key : required)
            QTest::addRow("without %s", qPrintable(key)) << key << QJsonValue(QJsonValue::Undefined) << false;
        // Types are not converted: the text "true" is refused where a boolean is expected.
        QTest::newRow("fold a text") << "fold" << QJsonValue("true") << false;
        QTest::newRow("unknown start") << "start" << QJsonValue("daemon") << false;
        QTest::newRow("start in capitals") << "start" << QJsonValue("Core") << false;
        // One element of the wrong type refuses the whole module; it is not dropped from the list.
        QTest::newRow("agents with a number") << "agents" << QJsonValue(QJsonArray{"a", 1}) << false;
        QTest::newRow("id a number") << "id" << QJsonValue(3) << false;
        QTest::newRow("port") << "port" << QJsonValue(4747) << true;
        QTest::newRow("port a text") << "port" << QJsonValue("4747") << false;
        // JSON has a single number type, so a whole port can only be told from 47.5 by its value.
        QTest::newRow("port with a fraction") << "port" << QJsonValue(47.5) << false;
        // Null counts as absent: the module decodes and its port stays empty, as decode() checks
        // at its end.
        QTest::newRow("port null") << "port" << QJsonValue(QJsonValue::Null) << true;
        // The base module starts as "core", yet a parent is accepted: the link between parent and
        // "part" that rows() checks is a rule of the table, not of the decoder.
        QTest::newRow("parent") << "parent" << QJsonValue("zev") << true;
        QTest::newRow("parent a number") << "parent" << QJsonValue(4) << false;
        QTest::newRow("unknown key") << "colour" << QJsonValue("red") << true;
    }
    void decode() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        // The first module has neither port nor parent, so the rows that insert these keys add
        // them rather than replace a value.
        QJsonObject json = LMModule::all().at(0).toJson();
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        const std::optional<LMModule> m = LMModule::fromJson(json);
        QCOMPARE(m.has_value(), decodes);
        // Refused rows end here, as there is no module to read from.
        if (!m) return;
        if (key == QLatin1String("port") && value.isDouble())
            QCOMPARE(m->port, std::optional<int>(value.toInt()));
        if (key == QLatin1String("parent")) QCOMPARE(m->parent, std::optional<QString>(value.toString()));
        // The only null in the table belongs to port, so the key needs no check.
        if (value.isNull()) QCOMPARE(m->port, std::nullopt);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because a Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestVelta)
#include "TestVelta.moc"
