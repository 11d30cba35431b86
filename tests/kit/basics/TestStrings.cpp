/*
 * Checks the kit's texts, numbers, dates and two-language names against fixed expected values. Qt
 * Test feeds each data row to the test of the same name, and the test sets a language, makes one
 * call and compares the result. The text table, the two language flags, the application name and
 * the installed translators belong to the whole process, so what one test leaves in them reaches
 * the tests after it. For that reason several tests put back what they changed.
 */
#include "kit/access/Access.h"
#include "kit/basics/Names.h"
#include "kit/basics/Strings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>
#include <QTranslator>

class TestStrings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row, so a language set by one row does not
    // reach the next. It resets only the kit's text language; the flag behind LMName::russian() is
    // separate and has to be restored by the test that changes it.
    void init() { LM::setLanguage(QStringLiteral("ru")); }

    // One list of preferred languages goes to three separate choosers, which may answer
    // differently. String literals in the rows are stored by Qt Test as QString, read as UTF-8, so
    // they fit the QString columns.
    void startingLanguage_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("access");
        QTest::addColumn<bool>("russianNames");
        // With no preference at all the defaults differ: Russian for the kit and for names,
        // English for access.
        QTest::newRow("none") << QStringList{} << "ru"
                              << "en" << true;
        QTest::newRow("russian") << QStringList{"ru-RU", "en"} << "ru"
                                 << "ru" << true;
        QTest::newRow("english") << QStringList{"en-GB", "ru"} << "en"
                                 << "en" << false;
        // The kit starts in English here although its table has some Indonesian texts; only access
        // picks Indonesian.
        QTest::newRow("indonesian") << QStringList{"id-ID"} << "en"
                                    << "id" << false;
        // "in" is the older ISO code for Indonesian, and access must turn it into "id".
        QTest::newRow("indonesian, old code") << QStringList{"in"} << "en"
                                              << "id" << false;
        // Ukrainian is not taken for Russian by any of the three choosers.
        QTest::newRow("ukrainian") << QStringList{"uk-UA"} << "en"
                                   << "en" << false;
    }
    void startingLanguage() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, kit);
        QFETCH(QString, access);
        QFETCH(bool, russianNames);
        QCOMPARE(LM::languageFor(preferred), kit);
        QCOMPARE(LMAccess::languageFor(preferred), access);
        QCOMPARE(LMName::russianFor(preferred), russianNames);
    }

    // Pins the exact number of texts, so adding or removing one means changing the counts here.
    // Russian and English must stay complete; Indonesian is allowed to be partial, because lookups
    // fill its gaps from Russian.
    void tableShape() {
        const LM::Table table = LM::table();
        QCOMPARE(table.value(QStringLiteral("ru")).size(), 113);
        QCOMPARE(table.value(QStringLiteral("en")).size(), 113);
        QCOMPARE(table.value(QStringLiteral("id")).size(), 27);
        // Equal counts plus every Russian key being found in English prove that both languages
        // have the same keys, so no loop in the other direction is needed.
        QCOMPARE(table.value(QStringLiteral("ru")).keys().size(),
                 table.value(QStringLiteral("en")).keys().size());
        for (const QString& key : table.value(QStringLiteral("ru")).keys())
            QVERIFY2(table.value(QStringLiteral("en")).contains(key), qPrintable(key));
    }

    void lookups_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("english") << "en"
                                 << "look.presets"
                                 << "Presets";
        QTest::newRow("russian") << "ru"
                                 << "look.presets"
                                 << "Готовые темы";
        // The fallback works per key: "look.presets" has no Indonesian text and comes out in
        // Russian, while "menu.search" in the next row has one and is used.
        QTest::newRow("indonesian falls back to russian") << "id"
                                                          << "look.presets"
                                                          << "Готовые темы";
        QTest::newRow("indonesian entry") << "id"
                                          << "menu.search"
                                          << "Cari program";
        // A language with no table of its own takes the same path to Russian, not to English.
        QTest::newRow("unknown language") << "de"
                                          << "common.quit"
                                          << "Выйти";
        QTest::newRow("typography kept") << "en"
                                         << "look.working"
                                         << "“Working” indicator";
        QTest::newRow("guillemets") << "ru"
                                    << "look.image.prompt"
                                    << "Опиши фон: «море на рассвете»";
        // The Linux build's words for the Mac's.
        QTest::newRow("this computer, Russian") << "ru"
                                                << "look.image.notool"
                                                << "Нет инструмента генерации на этом компьютере.";
        QTest::newRow("this computer, English") << "en"
                                                << "look.image.notool"
                                                << "No generation tool on this computer.";
        // The lookup returns the template as it is, with %1 still in it; filling it in is left to
        // the caller.
        QTest::newRow("second copy, English")
            << "en"
            << "single.running"
            << "LMSingleInstance: already running (pid %1) — the second copy exits";
        // A key found in no language comes back as its own text, so a missing entry shows up on
        // screen as the key and not as a blank.
        for (const char* lang : {"ru", "en", "id"})
            QTest::newRow(QByteArray("unknown key ") + lang) << lang << "no.such.key"
                                                             << "no.such.key";
    }
    void lookups() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, text);
        LM::setLanguage(language);
        QCOMPARE(LM::t(key), text);
    }

    // Added texts are merged key by key: an existing language keeps its other entries, and a new
    // language can begin with a single one.
    void addedTexts() {
        LM::add({{QStringLiteral("en"), {{QStringLiteral("look.hue"), QStringLiteral("Tint hue")}}},
                 {QStringLiteral("fr"), {{QStringLiteral("look.hue"), QStringLiteral("Teinte")}}}});
        LM::setLanguage(QStringLiteral("en"));
        QCOMPARE(LM::t(QStringLiteral("look.hue")), QStringLiteral("Tint hue"));
        QCOMPARE(LM::t(QStringLiteral("look.theme")), QStringLiteral("Theme")); // the rest stays
        LM::setLanguage(QStringLiteral("fr"));
        QCOMPARE(LM::t(QStringLiteral("look.hue")), QStringLiteral("Teinte"));
        // French now exists but holds only "look.hue", so any other key still falls back to
        // Russian.
        QCOMPARE(LM::t(QStringLiteral("look.theme")), QStringLiteral("Тема"));
        // The table is shared by the whole run, so the English text is set again here; otherwise
        // later lookups would still see "Tint hue".
        LM::add({{QStringLiteral("en"), {{QStringLiteral("look.hue"), QStringLiteral("Hue")}}}});
    }

    // The digits column is the largest number of decimals, not a fixed count: trailing zeros are
    // dropped, so 2.0 with two digits gives "2".
    void numbers_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("ru fraction") << "ru" << 2.5 << 1 << "2,5";
        QTest::newRow("en fraction") << "en" << 2.5 << 1 << "2.5";
        QTest::newRow("id formats as english") << "id" << 2.5 << 1 << "2.5";
        QTest::newRow("no trailing zeros") << "en" << 2.0 << 2 << "2";
        QTest::newRow("ru groups with a plain space") << "ru" << 1234567.891 << 2 << "1 234 567,89";
        QTest::newRow("en groups with commas") << "en" << 1234567.891 << 2 << "1,234,567.89";
        // Grouping starts at four digits, which some locale rules would leave unsplit.
        QTest::newRow("four digits grouped") << "ru" << 1234.0 << 0 << "1 234";
        // Ties go to the even digit: 0.125 lies midway between 0.12 and 0.13 and takes the 2,
        // while 0.375 in the next row takes 0.38 because 7 is odd.
        QTest::newRow("half to even down") << "en" << 0.125 << 2 << "0.12";
        QTest::newRow("half to even up") << "en" << 0.375 << 2 << "0.38";
        // The double nearest to 2.675 is slightly below it, so rounding the binary value would
        // give 2.67. Rounding works on the shortest decimal form instead: "2.675" is a tie, 7 is
        // odd, and the result is 2.68.
        QTest::newRow("shortest decimal decides") << "en" << 2.675 << 2 << "2.68";
        QTest::newRow("half of one") << "en" << 0.5 << 0 << "0";
        QTest::newRow("half of three") << "en" << 1.5 << 0 << "2";
        // Rounding has to come before grouping: 999.96 becomes 1000.0, the zero decimal is
        // dropped, and only then does the number need a comma.
        QTest::newRow("carry into a new group") << "en" << 999.96 << 1 << "1,000";
        QTest::newRow("negative") << "ru" << -1234.56 << 1 << "-1 234,6";
        QTest::newRow("small") << "en" << 0.000123 << 5 << "0.00012";
        QTest::newRow("zero") << "ru" << 0.0 << 3 << "0";
        // 1e20 is beyond the range of a 64-bit integer, so the whole part cannot be produced by a
        // cast to one.
        QTest::newRow("large") << "en" << 1e20 << 0 << "100,000,000,000,000,000,000";
        QTest::newRow("negative digits count as none") << "en" << 3.7 << -2 << "4";
    }
    void numbers() {
        QFETCH(QString, language);
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QString, text);
        LM::setLanguage(language);
        const QString got = LM::num(value, digits);
        QCOMPARE(got, text);
        // Locale data often separates groups with a no-break or narrow no-break space, which looks
        // the same as a plain one in a failure message; this check names those two characters
        // outright.
        QVERIFY(!got.contains(QChar(0x00A0)) && !got.contains(QChar(0x202F)));
        // Asked for by name, the form is the same whatever the kit's own language.
        LM::setLanguage(language == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru"));
        QCOMPARE(LM::num(value, digits, language), text);
    }

    void dates() {
        // Built in local time, and turned into UTC further down, so the expected text holds in
        // whatever time zone the test runs.
        const QDateTime when(QDate(2025, 3, 5), QTime(14, 7), Qt::LocalTime);
        for (const char* lang : {"ru", "en", "id"}) {
            LM::setLanguage(QString::fromLatin1(lang));
            QCOMPARE(LM::date(when, true), QStringLiteral("05.03.2025 14:07"));
            QCOMPARE(LM::date(when, false), QStringLiteral("05.03.2025"));
        }
        // A UTC moment shows in the system's time zone.
        const QDateTime utc = when.toUTC();
        QCOMPARE(LM::date(utc, true), QStringLiteral("05.03.2025 14:07"));
    }

    void names() {
        // The constructor fills an empty English name with the Russian one as it stands, without
        // transliterating, and both() then shows the name once instead of twice.
        const LMName sameTwice(QStringLiteral("Заметки"), QString());
        QCOMPARE(sameTwice.en, QStringLiteral("Заметки"));
        QCOMPARE(sameTwice.both(), QStringLiteral("Заметки"));

        const LMName notes(QStringLiteral("Заметки"), QStringLiteral("Notes"));
        // The name language is process-wide and init() does not reset it, so the value found here
        // is kept and put back after the checks.
        const bool was = LMName::russian();
        LMName::setRussian(true);
        QCOMPARE(notes.current(), QStringLiteral("Заметки"));
        QCOMPARE(notes.other(), QStringLiteral("Notes"));
        QCOMPARE(notes.both(), QStringLiteral("Заметки · Notes"));
        LMName::setRussian(false);
        // both() puts the current language first, so the order flips with the flag.
        QCOMPARE(notes.both(), QStringLiteral("Notes · Заметки"));
        LMName::setRussian(was);

        // The two language flags are independent.
        LM::setLanguage(QStringLiteral("en"));
        QCOMPARE(LMName::russian(), was);
    }

    // Letters are replaced one at a time: hard and soft signs vanish, and ё becomes a plain e, so
    // "Объём" gives "Obem".
    void transliteration_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("latin");
        QTest::newRow("shch") << "Щука"
                              << "Shchuka";
        QTest::newRow("hard sign") << "Объём"
                                   << "Obem";
        // Only the first Latin letter of a replacement takes the capital, whatever the neighbours
        // are: Ж gives "Zh", so the word is "ZhUK" and not "ZHUK".
        QTest::newRow("upper case word") << "ЖУК"
                                         << "ZhUK";
        // A text made only of signs transliterates to nothing; make() has to cope with that
        // result.
        QTest::newRow("soft sign upper") << "ЪЬ"
                                         << "";
        QTest::newRow("no russian") << "Notes 2.0!"
                                    << "Notes 2.0!";
        QTest::newRow("mixed") << "Вельта OS-1"
                               << "Velta OS-1";
        QTest::newRow("yo and ya") << "Ёлка Яна"
                                   << "Elka Yana";
        // Characters outside the Russian alphabet, even the Cyrillic ї, pass through unchanged.
        QTest::newRow("other scripts kept") << "Ελλάδα ї"
                                            << "Ελλάδα ї";
    }
    void transliteration() {
        QFETCH(QString, text);
        QFETCH(QString, latin);
        QCOMPARE(LMName::latin(text), latin);
    }

    // Unlike the constructor, make() transliterates when the English name is absent or empty. A
    // given English name is used untouched.
    void make() {
        QCOMPARE(LMName::make(QStringLiteral("Заметки")).en, QStringLiteral("Zametki"));
        QCOMPARE(LMName::make(QStringLiteral("Заметки"), QString()).en, QStringLiteral("Zametki"));
        QCOMPARE(LMName::make(QStringLiteral("Заметки"), QStringLiteral("Notes")).en,
                 QStringLiteral("Notes"));
        // An English name that comes out empty becomes the Russian one.
        QCOMPARE(LMName::make(QStringLiteral("ЪЬ")).en, QStringLiteral("ЪЬ"));
    }

    void namesAsJson() {
        const LMName name(QStringLiteral("Заметки"), QStringLiteral("Notes"));
        // Russian first, whatever order keys would sort in.
        const QByteArray written = Json::write(name.toJson(), Json::Compact);
        // Comparing bytes pins the key order and the lack of spaces, which comparing parsed
        // objects would miss.
        QCOMPARE(written, QStringLiteral(R"({"ru":"Заметки","en":"Notes"})").toUtf8());
        QCOMPARE(LMName::fromJson(QJsonDocument::fromJson(written).object()), name);
        // Names that compare equal must hash equally, or a lookup in a QHash keyed by them would
        // fail.
        QCOMPARE(qHash(name), qHash(LMName(QStringLiteral("Заметки"), QStringLiteral("Notes"))));

        const auto parse = [](const char* json) {
            return LMName::fromJson(QJsonDocument::fromJson(json).object());
        };
        const std::optional<LMName> emptyEnglish = parse(R"({"ru":"Заметки","en":""})");
        QVERIFY(emptyEnglish.has_value());
        QCOMPARE(emptyEnglish->en, QString()); // decoding keeps it empty
        // Both keys must be present and hold strings. A missing key, a number or a null rejects
        // the whole name; none of them is replaced by a default.
        QVERIFY(!parse(R"({"ru":"Заметки"})").has_value());
        QVERIFY(!parse(R"({"ru":"Заметки","en":5})").has_value());
        QVERIFY(!parse(R"({"en":"Notes","ru":null})").has_value());
    }

    // The first check needs a test program named TestStrings and no earlier test that sets the
    // application name. The name set here stays for the rest of the run.
    void appName() {
        // The program file's name until the program names itself.
        QCOMPARE(LMName::app(), QStringLiteral("TestStrings"));
        QCoreApplication::setApplicationName(QStringLiteral("Заметки"));
        QCOMPARE(LMName::app(), QStringLiteral("Заметки"));
    }

    // The host's translator is its string table: the Russian key shows when it has no entry.
    void hostTexts() {
        QCOMPARE(LM::hostText("Отправить"), QStringLiteral("Отправить"));
        // Stands in for the host's string table with a single entry. The source arrives as UTF-8
        // bytes, and the null string returned for anything else tells Qt there is no translation,
        // so the source text itself is shown.
        struct English : QTranslator {
            QString translate(const char* context, const char* source, const char*, int) const override {
                if (QByteArray(context) == "Lumora" &&
                    QString::fromUtf8(source) == QStringLiteral("Отправить"))
                    return QStringLiteral("Send");
                return {};
            }
            // A QTranslator that has loaded no file reports itself empty; this one answers from
            // code, so it must say otherwise.
            bool isEmpty() const override { return false; }
        } english;
        QCoreApplication::installTranslator(&english);
        QCOMPARE(LM::hostText("Отправить"), QStringLiteral("Send"));
        QCOMPARE(LM::hostText("Решения:"), QStringLiteral("Решения:"));
        // The translator is a local object, so it is taken out of the application before it goes
        // out of scope.
        QCoreApplication::removeTranslator(&english);
    }
};

// Creates a QCoreApplication without a GUI, which the application name and translator tests rely
// on. The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStrings)
#include "TestStrings.moc"
