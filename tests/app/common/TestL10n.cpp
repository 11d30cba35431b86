/*
 * Checks the lookup from Russian keys to English texts, the filling of placeholders, and how the
 * language is chosen from environment variables. Slots with data rows pin single cases, while
 * others walk the whole of englishTable() and so also hold for entries added later. Most checks
 * pass the language to localized() explicitly and do not depend on the tester's locale. The
 * language of the process itself is checked in appNameFollowsProcessLanguage(), which
 * processLanguageComesFromEnvironment() runs again in child processes with chosen variables.
 */
#include "app/common/L10n.h"

#include "platform/Languages.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

namespace {

// The placeholders of a text in order, with any other "%x" sequence, so a stray or swapped one shows.
QStringList percentTokens(const QString& text) {
    // Matches a percent sign with the one character after it, so "%d of %@" gives "%d" and "%@". A
    // percent sign at the very end, as in "100%", has nothing after it and gives no token.
    static const QRegularExpression percent(QStringLiteral("%."));
    QStringList tokens;
    for (auto it = percent.globalMatch(text); it.hasNext();)
        tokens.append(it.next().captured());
    return tokens;
}

// Starts from an empty environment, so the tester's own locale does not reach the result. Each
// assignment must hold an "=".
QProcessEnvironment environmentOf(const QStringList& assignments) {
    QProcessEnvironment env;
    for (const QString& assignment : assignments) {
        // Splits at the first "=", so a value may contain more of them.
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        env.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    return env;
}

// Carries the expected name from processLanguageComesFromEnvironment() to its child. In an
// ordinary run it is not set.
const char* const kExpectedName = "L10N_EXPECTED_APP_NAME";

} // namespace

class TestL10n : public QObject {
    Q_OBJECT

private slots:
    void isRussianFor_data();
    void isRussianFor();
    void preferredLanguages_data();
    void preferredLanguages();
    void lookup_data();
    void lookup();
    void oneWordTwoMeanings();
    void placeholdersFilledAfterLookup();
    void fillPlaceholders_data();
    void fillPlaceholders();
    void everyEntryKeepsItsPlaceholders();
    void everyEntryIsTranslated();
    void keysUseTypographicCharacters();
    void textsSayTheLinuxWords_data();
    void textsSayTheLinuxWords();
    void noMacWordIsShown();
    void appNameFollowsProcessLanguage();
    void processLanguageComesFromEnvironment_data();
    void processLanguageComesFromEnvironment();
};

void TestL10n::isRussianFor_data() {
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<bool>("russian");

    // The first entry decides and later ones are not looked at: "uk" followed by "en" counts as
    // Russian, while "en-GB" followed by "ru" does not.
    QTest::newRow("uk-UA before en") << QStringList{"uk-UA", "en"} << true;
    QTest::newRow("en-GB before ru") << QStringList{"en-GB", "ru"} << false;
    QTest::newRow("ru-RU") << QStringList{"ru-RU"} << true;
    QTest::newRow("be") << QStringList{"be"} << true;
    QTest::newRow("be-BY") << QStringList{"be-BY", "ru"} << true;
    QTest::newRow("empty list") << QStringList{} << false;
    // An empty first entry is not skipped. It decides like any other, so the "ru" after it does
    // not count.
    QTest::newRow("empty first entry") << QStringList{"", "ru"} << false;
    // The start of the entry is compared, with no check that the language code ends there. The
    // comparison is case-sensitive, as the next row shows.
    QTest::newRow("rus counts by its prefix") << QStringList{"rus"} << true;
    QTest::newRow("upper-case RU") << QStringList{"RU-ru"} << false;
    QTest::newRow("bg is not be") << QStringList{"bg-BG"} << false;
    QTest::newRow("de before uk") << QStringList{"de", "uk"} << false;
}

void TestL10n::isRussianFor() {
    QFETCH(QStringList, languages);
    QFETCH(bool, russian);
    // The leading "::" is needed here and in the slots for preferredLanguages() and
    // fillPlaceholders(): each slot has the name of the function it tests and would be found
    // first.
    QCOMPARE(::isRussianFor(languages), russian);
}

void TestL10n::preferredLanguages_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<bool>("russian");

    // LANGUAGE is split at its colons and the locale variables follow. Each entry loses its
    // encoding and gets a hyphen for the underscore, so "de_DE.UTF-8" ends up last as "de-DE".
    QTest::newRow("LANGUAGE list comes first")
        << QStringList{"LANGUAGE=uk:en", "LANG=de_DE.UTF-8"} << QStringList{"uk", "en", "de-DE"} << true;
    // C is passed over and the search goes on to LANG, instead of ending with no language.
    QTest::newRow("LC_ALL=C is no language, LANG counts")
        << QStringList{"LC_ALL=C", "LANG=ru_RU.UTF-8"} << QStringList{"ru-RU"} << true;
    // Both variables add an entry. The order is what counts, since the first entry decides the
    // language.
    QTest::newRow("LC_ALL before LANG")
        << QStringList{"LC_ALL=en_GB.UTF-8", "LANG=ru_RU.UTF-8"} << QStringList{"en-GB", "ru-RU"} << false;
    QTest::newRow("LC_MESSAGES before LANG") << QStringList{"LC_MESSAGES=be_BY.UTF-8", "LANG=en_US.UTF-8"}
                                             << QStringList{"be-BY", "en-US"} << true;
    QTest::newRow("modifier dropped") << QStringList{"LANG=de_DE@euro"} << QStringList{"de-DE"} << false;
    // Duplicates are found after the encoding is cut: "ru_RU" twice and "ru_RU.UTF-8" once all
    // become "ru-RU" and leave one entry.
    QTest::newRow("repeats kept once")
        << QStringList{"LANGUAGE=ru_RU:ru_RU", "LANG=ru_RU.UTF-8"} << QStringList{"ru-RU"} << true;
    QTest::newRow("blank LANGUAGE entries skipped")
        << QStringList{"LANGUAGE=::en", "LANG=C"} << QStringList{"en"} << false;
    // "C.UTF-8" counts as C as well, so nothing is left, and an empty list means English.
    QTest::newRow("only C and POSIX")
        << QStringList{"LANGUAGE=C", "LC_ALL=POSIX", "LC_MESSAGES=C.UTF-8", "LANG=C"} << QStringList{}
        << false;
    QTest::newRow("nothing set") << QStringList{} << QStringList{} << false;
}

void TestL10n::preferredLanguages() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, languages);
    QFETCH(bool, russian);

    const QStringList found = ::preferredLanguages(environmentOf(environment));
    QCOMPARE(found, languages);
    // Feeds the list that was found straight into the language decision, so the two functions are
    // also checked as a pair.
    QCOMPARE(::isRussianFor(found), russian);
}

void TestL10n::lookup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("english");

    QTest::newRow("product name") << QStringLiteral("Аркел") << QStringLiteral("Holdwell");
    // The key is the format with its placeholder still in it. A text already filled in is not
    // found, as a row further down shows.
    QTest::newRow("format looked up whole")
        << QStringLiteral("Пауза до %@") << QStringLiteral("Paused until %@");
    QTest::newRow("integer format") << QStringLiteral("Через %d мин без дела")
                                    << QStringLiteral("After %d min idle");
    QTest::newRow("ellipsis character")
        << QStringLiteral("Открыть Аркел…") << QStringLiteral("Open Holdwell…");
    QTest::newRow("ё and guillemets")
        << QStringLiteral("Ничего не затирается: файл кладётся рядом с подписью «восстановлено».")
        << QStringLiteral(
               "Nothing is overwritten: the item is placed next to the original, marked “restored”.");
    QTest::newRow("long dash and arrow")
        << QStringLiteral("1. Откройте Аркел на телефоне → «Подключить по QR».")
        << QStringLiteral("1. Open Holdwell on the phone → “Connect with QR”.");
    QTest::newRow("three placeholders")
        << QStringLiteral("Возвращено: %d, уже на месте: %d, положено рядом: %d")
        << QStringLiteral("Restored: %d, already present: %d, placed next to: %d");
    QTest::newRow("plain row") << QStringLiteral("Удалить") << QStringLiteral("Remove");
    QTest::newRow("site placeholder") << QStringLiteral("Сайт или приложение (example.com)")
                                      << QStringLiteral("Website or app (example.com)");
    QTest::newRow("product family") << QStringLiteral("Вельта") << QStringLiteral("Velta");

    // Not keys: shown as they are.
    QTest::newRow("date already put in")
        << QStringLiteral("Пауза до 12:00") << QStringLiteral("Пауза до 12:00");
    // From here on, each row differs from a likely key by a small detail. Keys are compared
    // character for character, so dots, a missing «ё», a hyphen, another case or a trailing blank
    // all miss, and the text is returned unchanged.
    QTest::newRow("three dots for the ellipsis")
        << QStringLiteral("Открыть Аркел...") << QStringLiteral("Открыть Аркел...");
    QTest::newRow("е for ё") << QStringLiteral("Все сохранено") << QStringLiteral("Все сохранено");
    QTest::newRow("hyphen for the long dash")
        << QStringLiteral("Проверил - всё в порядке") << QStringLiteral("Проверил - всё в порядке");
    QTest::newRow("other case") << QStringLiteral("места") << QStringLiteral("места");
    QTest::newRow("trailing blank") << QStringLiteral("Места ") << QStringLiteral("Места ");
    QTest::newRow("built at run time") << QStringLiteral("Ошибка: код 3") << QStringLiteral("Ошибка: код 3");
    QTest::newRow("English text") << QStringLiteral("Holdwell") << QStringLiteral("Holdwell");
    // An empty text has no entry either and comes back empty.
    QTest::newRow("empty") << QString() << QString();
}

void TestL10n::lookup() {
    QFETCH(QString, text);
    QFETCH(QString, english);
    QCOMPARE(localized(text, false), english);
    // In Russian these rows come back as they went in, because none of them holds a word that the
    // Linux build replaces.
    QCOMPARE(localized(text, true), text);
}

// The screens' texts as shown: the macOS words of each replaced by the Linux build's.
void TestL10n::textsSayTheLinuxWords_data() {
    // The key as it is written in the source, with its macOS words. The other two columns are what
    // is shown for it, and in most rows the Russian differs from the key as well.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("english");
    QTest::newRow("onboarding")
        << QStringLiteral("Это приложение хранит зашифрованные копии. Пароль хранится только в Связке ключей "
                          "этого Мака.")
        << QStringLiteral("Это приложение хранит зашифрованные копии. Пароль хранится только в Связке ключей "
                          "этого компьютера.")
        << QStringLiteral(
               "This app keeps encrypted backups. The password is stored only in this computer's keyring.");
    QTest::newRow("recovery key later")
        << QStringLiteral("Потом ключ можно посмотреть в «Безопасность» по Touch ID.")
        << QStringLiteral("Потом ключ можно посмотреть в «Безопасность» по паролю учётной записи.")
        << QStringLiteral("Later you can view the key in Security with your account password.");
    // The replacement has to fit the grammar around it: "Touch ID" becomes «паролем учётной
    // записи» here, «паролю» after «по», and «пароль» after «спросит». One fixed word put in
    // everywhere would not read correctly.
    QTest::newRow("lock") << QStringLiteral("Замок Touch ID")
                          << QStringLiteral("Замок паролем учётной записи")
                          << QStringLiteral("Account password lock");
    // Here the whole sentence changes: a password as the fallback for Touch ID makes no sense once
    // the password is the one way in.
    QTest::newRow("lock note") << QStringLiteral("Вход паролем Мака, если Touch ID не сработал")
                               << QStringLiteral("Вход паролем учётной записи")
                               << QStringLiteral("Unlocks with your account password");
    QTest::newRow("login") << QStringLiteral("Запускать при входе в Мак")
                           << QStringLiteral("Запускать при входе в компьютер")
                           << QStringLiteral("Launch at login");
    QTest::newRow("this computer") << QStringLiteral("этот Мак") << QStringLiteral("этот компьютер")
                                   << QStringLiteral("this computer");
    // The Russian name of the keyring stays as it is, since it does not name the Mac. Just the
    // English side has its own word.
    QTest::newRow("keyring") << QStringLiteral("Пароль создан и сохранён в Связке ключей")
                             << QStringLiteral("Пароль создан и сохранён в Связке ключей")
                             << QStringLiteral("Password created and saved to the keyring");
    QTest::newRow("helpers")
        << QStringLiteral("Доступ помощникам закрыт — первый запрос спросит Touch ID")
        << QStringLiteral("Доступ помощникам закрыт — первый запрос спросит пароль учётной записи")
        << QStringLiteral("Helper access is closed — the first request will ask for your account password");
}

void TestL10n::textsSayTheLinuxWords() {
    QFETCH(QString, text);
    QFETCH(QString, russian);
    QFETCH(QString, english);
    QCOMPARE(localized(text, true), russian);
    QCOMPARE(localized(text, false), english);
}

// No text of the table shows a word of the Mac once looked up, in either language.
void TestL10n::noMacWordIsShown() {
    // The Unicode option makes \b treat Cyrillic letters as word characters; without it the
    // boundaries around «Мак» would not be found. «Мак[а-я]*» takes in the case endings, but also
    // any other word that begins this way, such as «Макет». The ⌘ stands outside the group because
    // it is not a word character and has no boundary of its own.
    static const QRegularExpression mac(
        QStringLiteral("\\b(Мак[а-я]*|Mac|Macs|macOS|Touch ID|Keychain|Finder)\\b|⌘"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Tries the pattern on a known hit first. If it could not match Cyrillic, the loop below would
    // pass its Russian half without checking anything.
    QVERIFY(mac.match(QStringLiteral("на этом Маке")).hasMatch());
    for (auto it = englishTable().cbegin(); it != englishTable().cend(); ++it) {
        for (const bool russian : {true, false}) {
            // Goes through localized() instead of reading the table's value, so the replacement of
            // the Mac words is part of what is checked.
            const QString shown = localized(it.key(), russian);
            QVERIFY2(!mac.match(shown).hasMatch(), qPrintable(shown));
        }
    }
}

void TestL10n::oneWordTwoMeanings() {
    // The quit entry and a cloud place's sign-out share their Russian word.
    QCOMPARE(localized(QStringLiteral("Выйти"), false), QStringLiteral("Quit"));
    // The extra argument chooses a separate row for the same Russian word. Without it the lookup
    // gives "Quit", which would be wrong on a sign-out button.
    QCOMPARE(localized(QStringLiteral("Выйти"), "sign out", false), QStringLiteral("Sign Out"));
    // In Russian both meanings read the same, and the meaning itself must not show up in the text.
    QCOMPARE(localized(QStringLiteral("Выйти"), "sign out", true), QStringLiteral("Выйти"));
    // A meaning without a row of its own reads as the plain text.
    QCOMPARE(localized(QStringLiteral("Отмена"), "sign out", false),
             localized(QStringLiteral("Отмена"), false));
}

void TestL10n::placeholdersFilledAfterLookup() {
    const QStringList date{QStringLiteral("12:00")};
    QCOMPARE(::fillPlaceholders(localized(QStringLiteral("Пауза до %@"), false), date),
             QStringLiteral("Paused until 12:00"));
    QCOMPARE(::fillPlaceholders(localized(QStringLiteral("Пауза до %@"), true), date),
             QStringLiteral("Пауза до 12:00"));

    // Filling first loses the key: the text stays Russian.
    const QString filledFirst = ::fillPlaceholders(QStringLiteral("Пауза до %@"), date);
    QCOMPARE(localized(filledFirst, false), QStringLiteral("Пауза до 12:00"));

    // The values go in from left to right as ready-made strings, for "%d" too: 3, 1 and 2 land in
    // the order in which the translation names them.
    QCOMPARE(::fillPlaceholders(
                 localized(QStringLiteral("Возвращено: %d, уже на месте: %d, положено рядом: %d"), false),
                 {QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2")}),
             QStringLiteral("Restored: 3, already present: 1, placed next to: 2"));
}

void TestL10n::fillPlaceholders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("filled");

    // The kind of a placeholder does not matter, just its position: the first value goes to "%d"
    // and the second to "%@".
    QTest::newRow("mixed kinds in order")
        << QStringLiteral("%d of %@") << QStringList{"2", "disk"} << QStringLiteral("2 of disk");
    // Filling is a single pass that goes on behind the value it has just put in. If it started
    // over, "b" would replace the inserted "%@" and the second placeholder would be left without a
    // value.
    QTest::newRow("value holding a placeholder is not filled again")
        << QStringLiteral("%@ and %@") << QStringList{"%@", "b"} << QStringLiteral("%@ and b");
    QTest::newRow("missing value keeps the placeholder")
        << QStringLiteral("%d, %d") << QStringList{"1"} << QStringLiteral("1, %d");
    QTest::newRow("extra values ignored")
        << QStringLiteral("Длина: %d") << QStringList{"20", "30"} << QStringLiteral("Длина: 20");
    // "%…" and the percent sign at the end are not placeholders, so the value "x" is not used.
    QTest::newRow("other percent signs kept")
        << QStringLiteral("Знаки (!#$%…) 100%") << QStringList{"x"} << QStringLiteral("Знаки (!#$%…) 100%");
}

void TestL10n::fillPlaceholders() {
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    QFETCH(QString, filled);
    QCOMPARE(::fillPlaceholders(text, values), filled);
}

void TestL10n::everyEntryKeepsItsPlaceholders() {
    const auto& table = englishTable();
    // An empty table would let the loop pass without a single comparison.
    QVERIFY(!table.isEmpty());
    // Differences are collected and reported together, so one run lists all the entries that need
    // attention.
    QStringList differing;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // The order counts as well as the number, since values are filled in by position: a
        // translation that swapped "%d" and "%@" would show each value in the other's place. The
        // report uses arg() with both texts in one call, so percent signs inside them are not
        // taken for its own markers.
        if (percentTokens(it.key()) != percentTokens(it.value()))
            differing.append(QStringLiteral("%1 -> %2").arg(it.key(), it.value()));
    }
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QLatin1Char('\n'))));
}

void TestL10n::everyEntryIsTranslated() {
    // The one Cyrillic word an English text may hold is the name of the access notes file.
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    const auto& table = englishTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString& english = it.value();
        const QString context = QStringLiteral("%1 -> %2").arg(it.key(), english);
        QVERIFY2(!english.isEmpty(), qPrintable(context));
        // Blanks at the ends are not allowed, so code that joins texts has to add its own.
        QVERIFY2(english.trimmed() == english, qPrintable(context));
        // Works on a copy because remove() changes the string it is called on. With the file name
        // taken out, any Cyrillic letter left means an untranslated piece.
        QVERIFY2(!QString(english).remove(QStringLiteral("ДОСТУПЫ.md")).contains(cyrillic),
                 qPrintable(context));
        // A text that opens a window keeps its ellipsis in both languages.
        QVERIFY2(it.key().endsWith(QChar(0x2026)) == english.endsWith(QChar(0x2026)), qPrintable(context));
    }
}

void TestL10n::keysUseTypographicCharacters() {
    const auto& table = englishTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString& key = it.key();
        // Keys must equal the source texts exactly. A key typed with three dots, straight quotes
        // or a spaced hyphen would not match a text with the proper characters, and that text
        // would stay Russian in the English interface.
        QVERIFY2(!key.contains(QStringLiteral("...")), qPrintable(key));
        QVERIFY2(!key.contains(QLatin1Char('"')), qPrintable(key));
        QVERIFY2(!key.contains(QStringLiteral(" - ")), qPrintable(key));
        // A blank at either end makes a different key: lookup_data() has «Места » with a trailing
        // blank, which is not found.
        QVERIFY2(key.trimmed() == key, qPrintable(key));
    }
}

void TestL10n::appNameFollowsProcessLanguage() {
    // The language kept for the process has to agree with one worked out afresh from its
    // environment.
    QCOMPARE(isRussian(), ::isRussianFor(::preferredLanguages()));
    // Without a language argument localized() uses the one of the process, so the name and the
    // other texts cannot disagree.
    QCOMPARE(appName(), localized(QStringLiteral("Аркел")));
    QCOMPARE(appName(), isRussian() ? QStringLiteral("Аркел") : QStringLiteral("Holdwell"));
    const QString expected = qEnvironmentVariable(kExpectedName);
    // Applies in a child, where the parent has said which name must come out. In an ordinary run
    // the tester's locale decides, so just the agreement above is checked.
    if (!expected.isEmpty()) QCOMPARE(appName(), expected);
}

void TestL10n::processLanguageComesFromEnvironment_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("name");

    QTest::newRow("Ukrainian first") << QStringList{"LANGUAGE=uk:en"} << QStringLiteral("Аркел");
    // LANGUAGE goes before LANG, so the name is English although "ru" and "ru_RU" both follow.
    QTest::newRow("English first") << QStringList{"LANGUAGE=en_GB:ru", "LANG=ru_RU.UTF-8"}
                                   << QStringLiteral("Holdwell");
    QTest::newRow("C locale only, then Russian LANG")
        << QStringList{"LC_ALL=C", "LANG=ru_RU.UTF-8"} << QStringLiteral("Аркел");
    QTest::newRow("no language at all") << QStringList{"LANG=C"} << QStringLiteral("Holdwell");
}

// The language is fixed once per process, so each case runs this test binary afresh.
void TestL10n::processLanguageComesFromEnvironment() {
    QFETCH(QStringList, environment);
    QFETCH(QString, name);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four are removed before the row's own go in. Otherwise a Russian LANGUAGE of the tester
    // would win in the "LANG=C" row, which expects the English name.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        env.remove(QString::fromLatin1(variable));
    const QProcessEnvironment chosen = environmentOf(environment);
    for (const QString& variable : chosen.keys())
        env.insert(variable, chosen.value(variable));
    env.insert(QString::fromLatin1(kExpectedName), name);

    QProcess child;
    child.setProcessEnvironment(env);
    // The argument makes Qt Test run that one function, so the child does not come back here and
    // start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("appNameFollowsProcessLanguage")});
    // Waits up to 30 seconds. It is also false when the binary could not be started, so that case
    // fails here.
    QVERIFY(child.waitForFinished(30000));
    // Both parts are needed: a crash shows in the exit status, while failed checks end normally
    // with a non-zero exit code. The child's output becomes the failure message, since its own
    // report would otherwise not be seen.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardOutput().constData());
}

// Makes a main() with a QCoreApplication, which applicationFilePath() needs, and without any
// display. The .moc below holds the meta-object code for the class, which is declared in a .cpp.
QTEST_GUILESS_MAIN(TestL10n)
#include "TestL10n.moc"
