#include "app/passwords/Passwords.h"

#include <QTest>

class TestDomains : public QObject {
    Q_OBJECT

private slots:
    void normalize_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("host");

        QTest::newRow("scheme, upper-case www, port, path and query")
            << "https://WWW.Example.COM:8443/login/?next=/home#top"
            << "example.com";
        QTest::newRow("host, port and path without scheme") << "Example.com:8080/path"
                                                            << "example.com";
        QTest::newRow("another scheme") << "ftp://files.example.org/pub"
                                        << "files.example.org";
        QTest::newRow("user and password before the host") << "https://anna:secret@mail.example.com/"
                                                           << "mail.example.com";
        QTest::newRow("user without scheme") << "anna@example.com"
                                             << "example.com";
        QTest::newRow("trailing dots") << "example.com.."
                                       << "example.com";
        QTest::newRow("www only once") << "www.www.example.com"
                                       << "www.example.com";
        QTest::newRow("bare name without dots") << "Localhost"
                                                << "localhost";
        QTest::newRow("blanks and line breaks around") << " \t example.com \n"
                                                       << "example.com";
        QTest::newRow("blank") << " \n\t "
                               << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("a space inside: no host, the text is kept") << "My Bank.com."
                                                                   << "my bank.com";
        QTest::newRow("Cyrillic: no host, the text is kept")
            << QStringLiteral("WWW.Пример.РФ.") << QStringLiteral("пример.рф");
        QTest::newRow("no host after the scheme") << "mailto:anna"
                                                  << "mailto:anna";
        QTest::newRow("only a scheme separator") << "://"
                                                 << "://";
        QTest::newRow("a port that is not a number") << "www.example.com:abc"
                                                     << "example.com:abc";
        QTest::newRow("a character the strict parse refuses") << "exa<mple>.com"
                                                              << "exa<mple>.com";
        QTest::newRow("www as the whole host") << "www."
                                               << "";
    }
    void normalize() {
        QFETCH(QString, site);
        QFETCH(QString, host);
        QCOMPARE(Domains::normalize(site), host);
    }
};

QTEST_GUILESS_MAIN(TestDomains)
#include "TestDomains.moc"
