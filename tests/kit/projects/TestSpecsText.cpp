/*
 * Checks the text rules of LMSpecsBuilder, and the folder key of LMQueueLive, on strings alone,
 * without reading files. Most slots are tables whose rows sit at both sides of a limit or pit two
 * rules against each other. For functions that return a QString, an empty string stands for no
 * result. Dates are compared in local time, because the text they come from names a day without a
 * zone.
 */
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Specs/Builder.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace B = LMSpecsBuilder;

class TestSpecsText : public QObject {
    Q_OBJECT

private slots:
    void clipRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("120 stays") << QString(120, u'a') << QString(120, u'a');
        // The limit of 120 includes the mark, so 119 letters are kept.
        QTest::newRow("121 clips") << QString(121, u'a') << QString(119, u'a') + u'…';
        // Of the 122 characters the first 119 end in a space; it is trimmed, leaving 118 letters
        // and the mark.
        QTest::newRow("trims before the mark") << QString(118, u'a') + u"  bb"_s << QString(118, u'a') + u'…';
        // Graphemes, not code units: 120 flags are 480 units and still fit.
        QTest::newRow("flags") << QString(u"🇷🇺"_s).repeated(120) << QString(u"🇷🇺"_s).repeated(120);
        // The step tag with its dot is removed from the front of a title.
        QTest::newRow("step tag") << u"P12 · Меню"_s << u"Меню"_s;
    }
    void clipRule() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(B::shortTitle(text), expected);
    }

    void summary_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("expected");
        // The length is measured after the prefix is taken off: 11 characters are too few for a
        // summary, and the 12 in the next row are enough.
        QTest::newRow("11 after prefix") << u"принято · 12345678901"_s << QString();
        QTest::newRow("12 after prefix") << u"принято вручную · 123456789012"_s << u"123456789012"_s;
        // This note and the next are long enough, so it is their opening, the check mark or
        // "проверяю", that rules them out.
        QTest::newRow("check") << u"✓ всё проверено и хорошо"_s << QString();
        QTest::newRow("checking") << u"проверяю сборку на телефоне"_s << QString();
        // Bold and code marks disappear, and the line break becomes a space.
        QTest::newRow("marks") << u"Сделал **меню** и `код`\nвторая"_s << u"Сделал меню и код вторая"_s;
    }
    void summary() {
        QFETCH(QString, note);
        QFETCH(QString, expected);
        QCOMPARE(B::summary(note), expected);
    }

    void firstSentence_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("long first sentence")
            << u"  Это первое длинное предложение. Второе."_s << 200 << u"Это первое длинное предложение."_s;
        // The first sentence has only 8 characters, too few to stand alone, so the text goes on
        // after it.
        QTest::newRow("short first sentence kept with the rest")
            << u"Коротко. А дальше текст идёт"_s << 200 << u"Коротко. А дальше текст идёт"_s;
        // With a limit of 12, room is left for 11 characters and the mark. The eleventh is a space
        // and is trimmed, so the result has 11 characters in all.
        QTest::newRow("short first sentence up to the limit")
            << u"Коротко. А дальше текст идёт"_s << 12 << u"Коротко. А…"_s;
        QTest::newRow("line ends") << u"один\nдва"_s << 200 << u"один два"_s;
    }
    void firstSentence() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(B::firstSentence(text, limit), expected);
    }

    void understood_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QString>("expected");
        // Has both a "Суть" paragraph and a plain one, to show the order of sources: second line
        // of the card, then "Суть" without its label, then the first plain paragraph.
        const QString tz = u"# ТЗ\n\n**Суть.** Игра про **ёжика** в `лесу`.\n\nАбзац."_s;
        QTest::newRow("card second line wins") << u"P1 Игра\nВторая строка"_s << tz << u"Вторая строка"_s;
        QTest::newRow("one-line card falls through") << u"P1 Игра"_s << tz << u"Игра про ёжика в лесу."_s;
        // Headings, tables and quotes are passed over on the way to the first paragraph.
        QTest::newRow("first paragraph")
            << QString() << u"# Заголовок\n\n| таблица |\n\n> цитата\n\nПервый абзац текста."_s
            << u"Первый абзац текста."_s;
        QTest::newRow("crlf card") << u"P1 Игра\r\nВторая\r\n"_s << QString() << u"Вторая"_s;
        // A rule line such as "---" is no paragraph either, so nothing is left to return.
        QTest::newRow("nothing") << QString() << u"# Только\n\n---"_s << QString();
    }
    void understood() {
        QFETCH(QString, card);
        QFETCH(QString, tz);
        QFETCH(QString, expected);
        QCOMPARE(B::understood(card, tz), expected);
    }

    void titles_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Leading empty lines are skipped, and the name ends at the dash.
        QTest::newRow("readme") << u"readme"_s << u"\n# Ёжик — игра (черновик) \nтекст"_s << u"Ёжик"_s;
        // A heading that only invites the reader to open the file names no project and gives
        // nothing.
        QTest::newRow("readme generic") << u"readme"_s << u"# Открой меня"_s << QString();
        QTest::newRow("readme crlf") << u"readme"_s << u"# Ёжик\r\nтекст"_s << u"Ёжик"_s;
        QTest::newRow("readme none") << u"readme"_s << u"## Ёжик"_s << QString();
        QTest::newRow("tz quoted") << u"tz"_s << u"# ТЗ: «Ёжик»"_s << u"Ёжик"_s;
        // Quotes are removed only when one pair encloses the whole name. Stripping the outer ones
        // here would leave unmatched quotes inside.
        QTest::newRow("tz two quotes") << u"tz"_s << u"# ТЗ: «Ёжик» и «Лиса»"_s << u"«Ёжик» и «Лиса»"_s;
        // The dash right after "ТЗ" belongs to the prefix; the next one ends the name.
        QTest::newRow("tz dash") << u"tz"_s << u"# ТЗ — Ёжик — игра"_s << u"Ёжик"_s;
        QTest::newRow("tz crlf") << u"tz"_s << u"# ТЗ Ёжик\r\n"_s << u"Ёжик"_s;
        // After a step tag the name follows the last colon, so "шаг: один:" is dropped whole.
        QTest::newRow("name after colon") << u"name"_s << u"P3 · шаг: один: Ёжик"_s << u"Ёжик"_s;
        QTest::newRow("name before dot") << u"name"_s << u"Ёжик · меню"_s << u"Ёжик"_s;
        // With neither a step tag nor a dot there is nothing to mark off a name, and a colon alone
        // is not enough.
        QTest::newRow("name none") << u"name"_s << u"Ёжик: меню"_s << QString();
    }
    void titles() {
        QFETCH(QString, which);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Any value other than "readme" and "tz" goes to nameFromTitle, so a misspelt row would
        // test the wrong function.
        const QString got = which == u"readme"_s ? B::titleOfReadme(text)
                            : which == u"tz"_s   ? B::titleOfTZ(text)
                                                 : B::nameFromTitle(text);
        QCOMPARE(got, expected);
    }

    void dateIn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("ru") << u"до 07.03.2025"_s << QDate(2025, 3, 7);
        QTest::newRow("ru wins over an earlier iso") << u"2024-01-01 и 07.03.2025"_s << QDate(2025, 3, 7);
        // A date in the Russian form settles the matter even when no such day exists; the valid
        // ISO date after it is not tried.
        QTest::newRow("impossible ru, no second try") << u"31.02.2025 и 2024-01-01"_s << QDate();
        QTest::newRow("iso") << u"в 2024-12-31"_s << QDate(2024, 12, 31);
        QTest::newRow("impossible iso") << u"2024-13-01"_s << QDate();
        QTest::newRow("none") << u"без даты"_s << QDate();
    }
    void dateIn() {
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        const std::optional<QDateTime> date = B::dateIn(text);
        // An invalid QDate in the table stands for no date.
        QCOMPARE(date.has_value(), expected.isValid());
        if (!date) return;
        QCOMPARE(date->toLocalTime().date(), expected);
        QCOMPARE(date->toLocalTime().time(), QTime(0, 0));
    }

    void labels() {
        QCOMPARE(B::label(u"review"_s), u"готово, ждёт проверки"_s);
        QCOMPARE(B::label(u"needsDecision"_s), u"ждёт решения"_s);
        // An unknown status is returned as it came, whereas an unknown light below falls back to a
        // fixed label.
        QCOMPARE(B::label(u"другое"_s), u"другое"_s);
        QCOMPARE(B::labelForLight(u"gray"_s), u"пауза"_s);
        QCOMPARE(B::labelForLight(u"purple"_s), u"нет задач"_s);
    }

    void decisionsMD() {
        QString text = u"# Решения\nвводная\n"_s;
        // Twelve sections, two more than are kept. i % 9 + 1 stays within 1 to 9, so together with
        // the literal 0 it always forms a valid two-digit day.
        for (int i = 1; i <= 12; ++i)
            text += u"## %1. Решение 0%2.01.2025\nтело %1\n"_s.arg(i).arg(i % 9 + 1);
        const std::vector<LMSpecNote> notes = B::decisionsMD(text);
        QCOMPARE(notes.size(), size_t(10));
        // The last ten sections stay in document order, so the first one returned is number 3,
        // dated 3 % 9 + 1 = 4 January.
        QCOMPARE(notes.front().text, u"3. Решение 04.01.2025\nтело 3"_s);
        QCOMPARE(notes.front().date->toLocalTime().date(), QDate(2025, 1, 4));
        QCOMPARE(notes.back().kind, u"decision"_s);
        for (const LMSpecNote& n : notes)
            QVERIFY(!n.text.contains(u"# Решения"_s));

        const std::vector<LMSpecNote> loose = B::decisionsMD(u"до заголовка\r\n\r\n### Потом\r\nтело\r\n"_s);
        // Text before the first heading forms a note of its own, and a third-level heading opens a
        // section too. No carriage return stays in the text.
        QCOMPARE(loose.size(), size_t(2));
        QCOMPARE(loose[0].text, u"до заголовка"_s);
        QCOMPARE(loose[1].text, u"Потом\nтело"_s);
        QVERIFY(!loose[1].date);

        const std::vector<LMSpecNote> clipped = B::decisionsMD(u"## H\n"_s + QString(699, u'x'));
        // Heading, line break and 699 letters make 701 characters; the result keeps 699 and adds
        // the mark, 700 in all.
        QCOMPARE(clipped[0].text.size(), 700);
        QVERIFY(clipped[0].text.endsWith(u'…'));
        QVERIFY(B::decisionsMD(QString()).empty());
        QVERIFY(B::decisionsMD(u"# only\n\n  \n"_s).empty());
    }

    void dedupe() {
        const LMSpecNote a(std::nullopt, u"a"_s, u"x"_s), b(std::nullopt, u"a"_s, u"y"_s),
            c({}, u"c"_s, u"x"_s);
        // a and b have the same text and differ only in kind, so the kind does not make a note
        // distinct. The earlier one stays, and the order is kept.
        const std::vector<LMSpecNote> out = B::dedupe({a, c, b});
        QCOMPARE(out.size(), size_t(2));
        QCOMPARE(out[0].kind, u"x"_s);
    }

    void improved() {
        // Outside the section about extras only a bullet with a telling first word is taken.
        // Inside it ordinary lines count too, except a short one without a list mark, until the
        // next heading ends the section.
        const QString readme =
            u"# Проект\n- обычный пункт\n- Дополнительно сделал звук\n## Что сделал сверх ТЗ\n"
            u"- тёмная тема\nкороткое\nдлинная строка без маркера списка тут\n1) **жирный** `код`\n"
            u"## Дальше\n- не берётся\n"_s;
        const QStringList notes{
            u"• бонус: короче\n- Дополнительно ДОБАВИЛ звук\n* бонус — экспорт в PDF файл"_s};
        const QStringList got = B::improved(readme, notes);
        // Items from the readme come before those from the notes. "бонус: короче" is missing
        // because it is too short for a note.
        QCOMPARE(got, (QStringList{u"Дополнительно сделал звук"_s, u"тёмная тема"_s,
                                   u"длинная строка без маркера списка тут"_s, u"жирный код"_s,
                                   u"Дополнительно ДОБАВИЛ звук"_s, u"бонус — экспорт в PDF файл"_s}));
        QCOMPARE(B::improved(readme, notes), got);
        // The two notes have 15 and 16 characters, and 16 is the least a note needs. The readme
        // has no such floor: "Бонус A" is accepted from it below.
        QVERIFY(B::improved(QString(), {u"бонус 15 знаков"_s}).isEmpty());
        QCOMPARE(B::improved(QString(), {u"бонус 16 знаков!"_s}).size(), 1);
        QStringList many;
        for (int i = 0; i < 20; ++i)
            many << u"- бонус номер %1"_s.arg(i);
        // Twenty different items go in, and the list stops at 15.
        QCOMPARE(B::improved(many.join(u'\n'), {}).size(), 15);
        // Case twins keep the first.
        QCOMPARE(B::improved(u"- Бонус A\n- бонус a"_s, {}), QStringList{u"Бонус A"_s});
    }

    void projectDir_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("deep") << u"/r/App/src/x"_s << u"/r"_s << u"/r/App"_s;
        // Doubled and trailing slashes are ignored in the path and in the root.
        QTest::newRow("root with slash") << u"/r//App/"_s << u"/r/"_s << u"/r/App"_s;
        QTest::newRow("hidden") << u"/r/.cache/x"_s << u"/r"_s << QString();
        QTest::newRow("root itself") << u"/r"_s << u"/r"_s << QString();
        QTest::newRow("root with slash itself") << u"/r/"_s << u"/r"_s << QString();
        // "/rr" begins with the same letters as "/r" but is another folder, so whole path parts
        // have to be compared.
        QTest::newRow("outside") << u"/rr/App"_s << u"/r"_s << QString();
        // Case matters here, unlike in LMQueueLive::norm, which lowers it.
        QTest::newRow("case") << u"/R/App"_s << u"/r"_s << QString();
        QTest::newRow("tilde") << u"~/Projects/App/a"_s << QDir::homePath() + u"/Projects"_s
                               << QDir::homePath() + u"/Projects/App"_s;
    }
    void projectDir() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        // A refused path becomes an empty string here, to match the empty expected value in the
        // table.
        QCOMPARE(B::projectDir(path, root).value_or(QString()), expected);
    }

    void folderKey() {
        const QString home = QDir::homePath();
        const QString decomposed = u"/p/И\u0306"_s;
        // The whole path is lowered, the home part included, so the expected value lowers it as
        // well.
        QCOMPARE(LMQueueLive::norm(u"~/Projects/App/"_s), home.toLower() + u"/projects/app"_s);
        // A letter with a separate breve and the composed letter must give one key, or the same
        // folder would be counted twice.
        QCOMPARE(LMQueueLive::norm(decomposed), u"/p/й"_s);
        // Dot parts are resolved in the text itself; none of these folders has to exist.
        QCOMPARE(LMQueueLive::norm(u"/a/./b/../c//"_s), u"/a/c"_s);
        // Removing the trailing slash must stop at the root, or its key would become empty.
        QCOMPARE(LMQueueLive::norm(u"/"_s), u"/"_s);
    }
};

QTEST_GUILESS_MAIN(TestSpecsText)
#include "TestSpecsText.moc"
