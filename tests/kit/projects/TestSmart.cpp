/*
 * Runs sample lines through LMSmart and compares the kind, the cleaned text, the styled runs and
 * the colours with fixed answers, then paints an LMSmartText and looks at its pixels. Table
 * functions ending in _data feed the test of the same name, one row per run. Classification judges
 * a line as a whole, while line() also styles words inside it, so one phrase can be plain to the
 * first and still get a run from the second. The render test ties the parts together by searching
 * the picture for a colour taken from LMSmart::color.
 */
#include "kit/projects/Smart.h"
#include "kit/projects/Smart/SmartText.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include "tests/Renders.h"

using namespace Qt::StringLiterals;

using Kind = LMSmartKind;
using W = LMSmart::Weight;

class TestSmart : public QObject {
    Q_OBJECT

private slots:
    void rawValues() {
        for (const Kind k : LMSmart::allCases)
            QCOMPARE(LMSmart::kind(LMSmart::rawValue(k)), std::optional(k));
        // Names are matched with their case: "warn" is a kind, "Warn" gives none.
        QVERIFY(!LMSmart::kind(u"Warn"_s));
        QCOMPARE(LMSmart::rawValue(Kind::important), u"important"_s);
    }

    // Rows sit on both sides of the limits. In "1. ✅" three characters stand before the mark and
    // it counts; in "abcd ✅" five do and it does not. A capitals heading may be 60 characters long
    // with its colon: 59 letters plus ":" pass, 60 plus ":" fail. "2025:" equals its own upper
    // case form, so a heading must also contain a letter.
    void classify_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<LMSmartKind>("kind");
        QTest::newRow("warn mark") << u"⚠️ сломалось"_s << Kind::warn;
        QTest::newRow("list then warn") << u"  - ⚠ осторожно"_s << Kind::warn;
        QTest::newRow("mark beyond four") << u"abcd ✅"_s << Kind::plain;
        QTest::newRow("mark within four") << u"1. ✅ сделано"_s << Kind::done;
        QTest::newRow("wait mark") << u"⏳ ждём"_s << Kind::wait;
        QTest::newRow("money mark") << u"💰 деньги"_s << Kind::money;
        QTest::newRow("key mark") << u"> 🔑 ключ"_s << Kind::key;
        QTest::newRow("hash") << u"## Раздел"_s << Kind::heading;
        QTest::newRow("capitals colon") << u"ИТОГИ:"_s << Kind::heading;
        QTest::newRow("lower colon") << u"итоги:"_s << Kind::plain;
        QTest::newRow("digits colon") << u"2025:"_s << Kind::plain;
        QTest::newRow("61 capitals") << QString(60, u'Я') + u':' << Kind::plain;
        QTest::newRow("60 capitals") << QString(59, u'Я') + u':' << Kind::heading;
        QTest::newRow("bold word") << u"**Итог**"_s << Kind::heading;
        QTest::newRow("four asterisks") << u"****"_s << Kind::plain;
        QTest::newRow("one bold letter") << u"**a**"_s << Kind::heading;
        QTest::newRow("needs decision") << u"НУЖНО РЕШЕНИЕ по цвету"_s << Kind::wait;
        QTest::newRow("waits") << u"ЖДЁТ ответа"_s << Kind::wait;
        QTest::newRow("needs decision lower") << u"Нужно решение по цвету"_s << Kind::plain;
    }
    void classify() {
        QFETCH(QString, line);
        QFETCH(LMSmartKind, kind);
        QCOMPARE(LMSmart::classify(line), kind);
    }

    // Offsets count in the cleaned text, not in the source line: "a **жир**" puts the bold run at
    // 2 with length 3, because the asterisks are gone. An unpaired "**" stays as text, and markers
    // inside another span are left as they are.
    void lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs"); // start:length:colour:weight;…
        QTest::newRow("heading") << u"## Два слова"_s << u"Два слова"_s << u"0:9:heading:bold"_s;
        QTest::newRow("bullet") << u"  - слово"_s << u"  • слово"_s << QString();
        QTest::newRow("spans") << u"a **жир** и `код` **"_s << u"a жир и код **"_s << u"2:3:-:bold"_s;
        QTest::newRow("no nesting") << u"**a`b`** `c**d`"_s << u"a`b` c**d"_s << u"0:4:-:bold"_s;
        // The deadline run takes in its preposition: "до 12.05" starts at 29 and is 8 long. The
        // amount keeps its currency sign, so "500 ₽" is 23:5.
        QTest::newRow("words") << u"Ошибка: нужно оплатить 500 ₽ до 12.05"_s
                               << u"Ошибка: нужно оплатить 500 ₽ до 12.05"_s
                               << u"0:6:warn:semibold;8:5:-:semibold;14:8:money:regular;23:5:money:regular;"
                                  u"29:8:key:regular"_s;
        QTest::newRow("not working") << u"оно не работает"_s << u"оно не работает"_s
                                     << u"4:11:warn:semibold"_s;
        QTest::newRow("needs decision lower")
            << u"Нужно решение тут"_s << u"Нужно решение тут"_s << u"0:13:wait:semibold"_s;
        // The kind of the line colours all of it, and the bold word splits that into three runs: 0
        // to 2, 2 to 5 and 5 to 12. A warn line, in the next row, is semibold throughout and is
        // not split.
        QTest::newRow("done line keeps bold") << u"✅ **всё** готово"_s << u"✅ всё готово"_s
                                              << u"0:2:done:regular;2:3:done:bold;5:7:done:regular"_s;
        QTest::newRow("warn line semibold") << u"❌ **нет**"_s << u"❌ нет"_s << u"0:5:warn:semibold"_s;
    }
    void lines() {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QFETCH(QString, runs);
        const LMSmart::Runs got = LMSmart::line(line);
        QCOMPARE(got.text, text);
        QStringList parts;
        // Flattening the runs to one string checks their number and order along with their values;
        // "-" stands for a run without a colour.
        for (const LMSmart::Run& r : got.runs)
            parts << u"%1:%2:%3:%4"_s.arg(r.start)
                         .arg(r.length)
                         .arg(r.color ? LMSmart::rawValue(*r.color) : u"-"_s)
                         .arg(r.weight == W::bold       ? u"bold"_s
                              : r.weight == W::semibold ? u"semibold"_s
                                                        : u"regular"_s);
        QCOMPARE(parts.join(u';'), runs);
    }

    void attributed() {
        const LMSmart::Runs three = LMSmart::attributed(u"a\n**b**\nc"_s);
        QCOMPARE(three.text, u"a\nb\nc"_s);
        QCOMPARE(three.runs.size(), size_t(1));
        // Run offsets are shifted to the joined text: "a" and its line break take 0 and 1, so the
        // bold "b" starts at 2.
        QCOMPARE(three.runs[0].start, 2);
        QCOMPARE(LMSmart::attributed(u"a\n"_s).text, u"a\n"_s);
    }

    void colours() {
        QCOMPARE(*LMSmart::color(Kind::warn, true), QColor::fromRgbF(1.0f, 0.42f, 0.38f));
        QCOMPARE(*LMSmart::color(Kind::warn, false), QColor::fromRgbF(0.8f, 0.12f, 0.1f));
        QCOMPARE(*LMSmart::color(Kind::key, false), QColor::fromRgbF(0.1f, 0.36f, 0.84f));
        // Plain and important have no colour of their own, so callers must test the result before
        // they dereference it.
        QVERIFY(!LMSmart::color(Kind::plain, true) && !LMSmart::color(Kind::important, false));
        QVERIFY(LMSmart::color(Kind::heading, true));
    }

    // The colours are resolved for the appearance asked; the text stays selectable.
    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders() {
        QFETCH(bool, dark);
        QWidget frame;
        // The background has to follow the appearance, since the mean lightness checked below
        // comes mostly from it.
        QPalette palette = frame.palette();
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(245, 245, 245));
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        frame.setPalette(palette);
        frame.setAutoFillBackground(true);
        // The text is declared after its parent frame and so is destroyed first, which takes it
        // off the parent's list before the frame deletes its children.
        LMSmartText text(
            u"## Итоги\n⚠️ **сломан** сервер\nОшибка: нужно оплатить 500 ₽\n✅ готово"_s,
            13, false, &frame);
        text.setDark(dark);
        frame.resize(360, 140);
        text.setGeometry(8, 8, 344, 124);
        QVERIFY(text.textInteractionFlags() & Qt::TextSelectableByMouse);
        const QImage image = frame.grab().toImage();
        // QImage::save does not create folders, so the target directory has to exist first.
        QDir().mkpath(QStringLiteral(RENDERS_DIR));
        image.save(QStringLiteral(RENDERS_DIR "/smart-%1.png").arg(dark ? u"dark"_s : u"light"_s));
        QVERIFY(dark ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
        // Some pixel carries the warning colour of this appearance.
        const QColor warn = *LMSmart::color(Kind::warn, dark);
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Smoothed glyph edges blend with the background, so a channel may be off by up to
                // 11. A red of 204 accepts 193 to 215.
                found = std::abs(c.red() - warn.red()) < 12 && std::abs(c.green() - warn.green()) < 12 &&
                        std::abs(c.blue() - warn.blue()) < 12;
            }
        QVERIFY(found);
        QCOMPARE(
            text.document()->toPlainText(),
            u"Итоги\n⚠️ сломан сервер\nОшибка: нужно оплатить 500 ₽\n✅ готово"_s);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestSmart)
#include "TestSmart.moc"
