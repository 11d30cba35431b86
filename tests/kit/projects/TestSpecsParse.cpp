/*
 * Passes literal JSON bodies to the LMSpecsParse functions and compares what comes back, with no
 * network involved. The bodies probe two levels of failure: a wrong outer shape refuses the
 * document, while a wrong field inside a well-formed entry falls back to a default. Slots ending
 * in _data fill the rows that Qt Test feeds to the slot of the same name. The memory slot writes
 * into one LMSpecsInput through several calls, so the order of its steps matters.
 */
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Specs/Parse.h"

#include <QDir>
#include <QTest>

class TestSpecsParse : public QObject {
    Q_OBJECT

private slots:
    void taskBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count"); // -1: refused
        QTest::newRow("empty items") << QByteArray(R"({"items":[]})") << 0;
        QTest::newRow("no items") << QByteArray(R"({"counts":{}})") << -1;
        QTest::newRow("items not a list") << QByteArray(R"({"items":{}})") << -1;
        // One entry of the wrong type refuses the whole list; the good entry beside it is not
        // returned alone.
        QTest::newRow("one item no object") << QByteArray(R"({"items":[{},3]})") << -1;
        QTest::newRow("top array") << QByteArray(R"([{"items":[]}])") << -1;
        QTest::newRow("not json") << QByteArray("{") << -1;
        QTest::newRow("two") << QByteArray(R"({"items":[{},{"id":1}]})") << 2;
    }
    void taskBodies() {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        const auto tasks = LMSpecsParse::tasks(body);
        // has_value() separates an accepted empty list (count 0) from a refused body (count -1).
        QCOMPARE(tasks.has_value(), count >= 0);
        if (tasks) QCOMPARE(int(tasks->size()), count);
    }

    void taskFields() {
        // The letter takes two bytes in UTF-8 but one QChar, so keeping 1500 of the 1600 shows
        // that the cap on a note does not count bytes.
        const QString longNote = QString(1600, QChar(u'ё'));
        // A flag of two scalars counts as one character: the cap must not cut it in half.
        const QString flags = QString(799, u'a') + QStringLiteral("🇷🇺🇷🇺");
        // The question holds 799 letters and two flags, 801 visible characters, of which 800
        // survive: the letters and one whole flag. The second item carries wrong types and the
        // other value of ownerWait.
        const QByteArray body =
            R"({"items":[{"id":"t1","title":"T","text":"x","dir":"/p","project":"P",)"
            "\"status\":\"postponed\",\"ownerWait\":true,\"account\":\"a\",\"note\":\"" +
            longNote.toUtf8() + "\",\"question\":\"" + flags.toUtf8() +
            "\",\"created\":1700000000,\"updated\":1700000000000,\"finished\":0,\"ms\":\"5\"},"
            R"({"status":"postponed","ownerWait":false,"title":7,"ms":1.5,"created":-4}]})";
        const auto tasks = LMSpecsParse::tasks(body);
        QVERIFY(tasks && tasks->size() == 2);
        const LMSpecTask& t = tasks->at(0);
        QCOMPARE(t.id, QStringLiteral("t1"));
        // A postponed task becomes needsDecision when ownerWait is true; the second item has false
        // there and keeps its status.
        QCOMPARE(t.status, QStringLiteral("needsDecision"));
        QCOMPARE(t.note.size(), 1500);
        QCOMPARE(t.question, QString(799, u'a') + QStringLiteral("🇷🇺"));
        // 1700000000 is read as seconds and 1700000000000 as milliseconds, which gives the same
        // moment.
        QCOMPARE(t.created, t.updated);
        QCOMPARE(t.created->toSecsSinceEpoch(), 1700000000);
        QVERIFY(!t.finished);
        // The number came as the text "5", and text is not converted.
        QVERIFY(!t.ms);
        const LMSpecTask& u = tasks->at(1);
        QCOMPARE(u.status, QStringLiteral("postponed"));
        QCOMPARE(u.title, QString());
        QCOMPARE(u.ms, std::optional<double>(1.5));
        QVERIFY(!u.created);
    }

    void stampRule_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("ms"); // -1: no date
        // 1e11 itself still counts as seconds and is multiplied by 1000; the value in the next
        // row, larger by one, is taken as milliseconds.
        QTest::newRow("seconds") << 1e11 << qint64(1e14);
        QTest::newRow("milliseconds") << 100000000001.0 << qint64(100000000001);
        QTest::newRow("zero") << 0.0 << qint64(-1);
        QTest::newRow("negative") << -5.0 << qint64(-1);
        // 1e300 does not fit in qint64, and C++ leaves such a conversion undefined, so the range
        // has to be judged on the double.
        QTest::newRow("beyond dates") << 1e300 << qint64(-1);
        // The specs file writes four-digit years; a later moment is no date rather than one it cannot
        // read back.
        QTest::newRow("last millisecond of 9999") << 253402300799999.0 << qint64(253402300799999);
        QTest::newRow("first millisecond of 10000") << 253402300800000.0 << qint64(-1);
    }
    void stampRule() {
        QFETCH(double, value);
        QFETCH(qint64, ms);
        const std::optional<QDateTime> date = LMSpecsParse::stamp(QJsonValue(value));
        QCOMPARE(date.has_value(), ms >= 0);
        if (date) QCOMPARE(date->toMSecsSinceEpoch(), ms);
        QVERIFY(!LMSpecsParse::stamp(QJsonValue(QStringLiteral("1700000000"))));
        QVERIFY(!LMSpecsParse::num(QJsonValue(QStringLiteral("12"))));
    }

    void programs() {
        const QByteArray body =
            R"({"programs":[{"code":"P1","name":"N","dir":"/d","light":"blue","now":{"step":"s","status":"working"},)"
            "\"steps\":[\"a\",\"b\"],\"percent\":42.9,\"total\":3,\"done\":1,\"stopped\":true},"
            R"({"now":"x","steps":["a",1],"percent":"40","total":1e30,"done":-1e30}],"memory":{"a":"\/"}})";
        const auto chief = LMSpecsParse::chief(body);
        QVERIFY(chief);
        const auto& [list, memory] = *chief;
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list[0].stepNow, QStringLiteral("s"));
        QCOMPARE(list[0].nowStatus, QStringLiteral("working"));
        QCOMPARE(list[0].steps, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // The fraction is cut off, not rounded: 42.9 gives 42.
        QCOMPARE(list[0].percent, 42);
        QVERIFY(list[0].stopped);
        QCOMPARE(list[1].stepNow, QString());
        // A single step that is no text empties the list; "a" is not kept alone.
        QVERIFY(list[1].steps.isEmpty());
        QCOMPARE(list[1].percent, 0);
        // Numbers outside the range of qint64 stop at its ends, so 1e30 gives the maximum and
        // -1e30 the minimum.
        QCOMPARE(list[1].total, std::numeric_limits<qint64>::max());
        QCOMPARE(list[1].done, std::numeric_limits<qint64>::min());
        // The escaped slash comes back plain, so memory is the object written out anew and not a
        // slice of the body.
        QCOMPARE(memory, std::optional<QByteArray>(R"({"a":"/"})"));

        const auto noMemory = LMSpecsParse::chief(R"({"programs":[],"memory":"text"})");
        // Memory that is no object is left without a value, and the program list is still
        // accepted.
        QVERIFY(noMemory && noMemory->first.empty() && !noMemory->second);
        QVERIFY(!LMSpecsParse::chief(R"({"programs":[1]})"));
    }

    void ownerLog() {
        const auto notes = LMSpecsParse::ownerLog(
            R"([{"role":"owner","t":1700000000,"text":"a"},{"role":"Owner","text":"b"},{"role":"chief","text":"c"},)"
            R"({"role":"owner","text":5}])");
        // The role is compared with case, so "Owner" is dropped along with "chief". The entry
        // whose text is 5 stays, with an empty text.
        QCOMPARE(notes.size(), size_t(2));
        QCOMPARE(notes[0], LMSpecNote(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), QStringLiteral("a"),
                                      QStringLiteral("owner")));
        QCOMPARE(notes[1].text, QString());
        QVERIFY(LMSpecsParse::ownerLog(R"({"role":"owner"})").empty());
        // One entry that is no object empties the result, even though a valid owner entry stands
        // before it.
        QVERIFY(LMSpecsParse::ownerLog(R"([{"role":"owner"},1])").empty());
    }

    void memory() {
        LMSpecsInput input;
        LMSpecsParse::memory(
            R"({"decisions":[{"t":1700000000,"text":"d1","kind":"stop","key":"P1"},)"
            R"({"text":"d2","kind":"other"}],"stopped":[{"dir":"~/Projects/App/","why":"a"},)"
            "{\"dir\":\"" +
                QDir::homePath().toUtf8() + "/projects/app\",\"why\":\"b\"},{\"why\":\"c\"}]}",
            input);
        QCOMPARE(input.decisions.size(), size_t(2));
        QCOMPARE(input.decisions[0].kind, QStringLiteral("stop"));
        // A kind that is not recognised, here "other", is stored as "decision".
        QCOMPARE(input.decisions[1].kind, QStringLiteral("decision"));
        // The keys run parallel to the decisions by index, so a decision without a key must still
        // add an empty string.
        QCOMPARE(input.decisionKeys, (QStringList{QStringLiteral("P1"), QString()}));
        // Three entries leave one: the first two folders normalise to the same key, where the
        // later reason "b" replaces "a", and the entry without a folder is skipped.
        QCOMPARE(input.stopped.size(), 1);
        QCOMPARE(input.stopped.value(LMQueueLive::norm(QDir::homePath() + QStringLiteral("/Projects/App"))),
                 QStringLiteral("b"));

        // A document of the wrong shape leaves what was there.
        LMSpecsParse::memory(R"([{"decisions":[]}])", input);
        QCOMPARE(input.decisions.size(), size_t(2));
        QCOMPARE(input.stopped.size(), 1);
        // One of the right shape empties first.
        LMSpecsParse::memory(R"({"decisions":"none"})", input);
        // The top level is an object, so the old content goes, although "decisions" is no list and
        // "stopped" is absent.
        QVERIFY(input.decisions.empty() && input.decisionKeys.isEmpty() && input.stopped.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSpecsParse)
#include "TestSpecsParse.moc"
