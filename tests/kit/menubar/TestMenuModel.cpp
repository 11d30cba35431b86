/*
 * Tests the menu's data model without opening a window: entries go in as values, and the resulting
 * entries, rows, texts or numbers are compared. The local helpers entries and shape translate
 * between short strings and entry lists, so a table row can state its input and its result as
 * text. The fixture network puts one search word in many places to show which of them the filter
 * looks at. Layout heights, chart reduction and symbol lookup are separate functions tested with
 * plain arguments.
 */
#include "kit/menubar/AppSymbols.h"
#include "kit/menubar/MenuModel.h"
#include "platform/Symbols.h"

#include <QTest>

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

using E = LMMenuEntry;

// The id equals the title, so tests can look rows up, and compare the ids they get, by the words
// they were built from.
LMMenuRow row(const QString& title, bool enabled = true, std::optional<QString> cmdKey = std::nullopt) {
    LMMenuRow r;
    r.id = title;
    r.title = title;
    r.enabled = enabled;
    r.cmdKey = std::move(cmdKey);
    return r;
}

E action(const QString& title) {
    return E::action(row(title));
}

// A short picture of entries: "-" separator, "#A" header, "A" row, "[A:3 …]" submenu with its pill.
QString shape(const LMMenuEntries& entries) {
    QStringList out;
    for (const E& e : entries) {
        if (e.isSeparator()) out << "-";
        if (const auto* h = e.as<E::Header>()) out << "#" + h->text;
        if (const auto* i = e.as<E::Info>()) out << "i:" + i->text;
        if (const auto* r = e.as<LMMenuRow>()) out << r->title;
        if (const auto* t = e.as<LMMenuToggle>()) out << "t:" + t->title;
        if (const auto* c = e.as<LMMenuChart>()) out << "c:" + c->id;
        // Calls itself for the rows inside, so nested content shows up in the picture. A missing
        // pill leaves nothing after the colon, while a replaced one is visible, as in "[Сеть:1
        // VPN]".
        if (const auto* s = e.as<LMMenuSub>())
            out << "[" + s->title + ":" + s->pill.value_or("") + " " + shape(s->rows) + "]";
        if (const auto* g = e.as<E::Tiles>()) {
            QStringList tiles;
            for (const LMMenuRow& r : g->rows)
                tiles << r.title;
            out << "{" + tiles.join(" ") + "}";
        }
    }
    return out.join(" ");
}

// Entries from a short picture (no submenus).
LMMenuEntries entries(const QString& picture) {
    // Reads the part of shape's notation that the normalizing cases need. Words are split at
    // blanks, so a title can't contain one, and an empty picture gives no entries at all.
    LMMenuEntries out;
    for (const QString& word : picture.split(' ', Qt::SkipEmptyParts)) {
        if (word == "-")
            out.push_back(E::separator());
        else if (word.startsWith('#'))
            out.push_back(E::header(word.mid(1)));
        else
            out.push_back(action(word));
    }
    return out;
}

// Here "vpn" appears as header, submenu row, hint, tile value, chart caption, toggle title and
// info text, and its Cyrillic form as a title and a value. The expected strings in filtered_data
// depend on each of these places and on their order.
LMMenuEntries network() {
    LMMenuSub net;
    net.id = "net";
    net.title = "Сеть";
    net.pill = "on";
    net.rows = {action("Wi-Fi"), action("VPN")};
    LMMenuRow vpnValue = row("Туннель");
    vpnValue.value = "ВПН";
    LMMenuRow hinted = row("Tile");
    hinted.hint = "vpn tile";
    LMMenuRow tileValue = row("Other tile");
    tileValue.value = "vpn";
    LMMenuChart chart;
    chart.id = "vpn";
    chart.caption = "vpn";
    LMMenuToggle toggle;
    toggle.id = toggle.title = "VPN switch";
    return {E::header("VPN"),
            E::submenu(net),
            action("впн"),
            E::action(vpnValue),
            E::tiles({hinted, tileValue}),
            E::chart(chart),
            E::toggle(toggle),
            E::info("vpn info", std::nullopt, std::nullopt, false),
            E::separator(),
            action("Quit")};
}

} // namespace

// The panel's content as values: tidying, searching, counting and finding rows, help texts, the height
// rule, chart reduction and the symbols rows draw.
class TestMenuModel : public QObject {
    Q_OBJECT

private slots:
    void normalized_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // The leading separator goes, and so does #A, because a separator follows it and not a
        // row. That leaves the next separator in front, so it goes as well. After the row, the
        // separator and the empty #C fall away, which gives "#B row".
        QTest::newRow("titles without content") << "- #A - #B row - #C"
                                                << "#B row";
        QTest::newRow("doubled separator") << "a - - b"
                                           << "a - b";
        // A header directly followed by another has no content of its own, so the last one before
        // the row stays.
        QTest::newRow("two headers") << "#A #B row"
                                     << "#B row";
        // Removing #X brings the two separators together at the end, and neither may remain there.
        QTest::newRow("trailing") << "row - #X -"
                                  << "row";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("order kept") << "b #H a - c"
                                    << "b #H a - c";
    }
    void normalized() {
        QFETCH(QString, in);
        // QTEST compares with the current row's column of the given name, so "out" needs no
        // QFETCH.
        QTEST(shape(LMMenuModel::normalized(entries(in))), "out");
    }

    void filtered_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("out");
        // A query of nothing but white space is no search: the entries come back complete, with
        // header, separator and chart.
        QTest::newRow("blanks only")
            << " \n\t"
            << "#VPN [Сеть:on Wi-Fi VPN] впн Туннель {Tile Other tile} c:vpn t:VPN switch i:vpn info - Quit";
        // The query is trimmed and compared without regard to case. It finds one row by its title
        // and "Туннель" by its value "ВПН".
        QTest::newRow("cyrillic any case") << "  ВПН  "
                                           << "впн Туннель";
        // A match on the submenu's own title keeps its rows and its pill "on", although neither
        // row contains the query.
        QTest::newRow("submenu title keeps it whole") << "сеть"
                                                      << "[Сеть:on Wi-Fi VPN]";
        // With the match inside, the submenu keeps the matching row and its pill becomes the
        // number of matches, here 1. The tile is found by its hint, while "Other tile" with the
        // value "vpn" is dropped, so a tile's value isn't searched. The header and the chart go
        // too, though their texts contain the word.
        QTest::newRow("inside a submenu") << "vpn"
                                          << "[Сеть:1 VPN] {Tile} t:VPN switch i:vpn info";
        QTest::newRow("nothing") << "bluetooth"
                                 << "";
        // Case is folded but letters are not: ё in the query doesn't find е in the title.
        QTest::newRow("ё is not е") << "сёть"
                                    << "";
    }
    void filtered() {
        QFETCH(QString, query);
        QTEST(shape(LMMenuModel::filtered(network(), query)), "out");
    }

    // Counting goes into nested entries: the two actions and three tiles inside the submenu
    // already make five of the six.
    void rowCount() {
        LMMenuSub sub;
        sub.rows = {action("a"), action("b"), E::tiles({row("x"), row("y"), row("z")}), E::header("h")};
        QCOMPARE(LMMenuModel::rowCount({E::submenu(sub), E::separator(), E::info("i", {}, {}, true)}), 6);
    }

    void wantsSearch_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("searchable");
        QTest::addColumn<bool>("expected");
        // The threshold lies between this row and the next: 16 rows do without a search field, 17
        // get one. The searchable flag asks for it whatever the number, as with 2 rows.
        QTest::newRow("16") << 16 << false << false;
        QTest::newRow("17") << 17 << false << true;
        QTest::newRow("few, searchable") << 2 << true << true;
    }
    void wantsSearch() {
        QFETCH(int, rows);
        QFETCH(bool, searchable);
        LMMenuModel m;
        m.searchable = searchable;
        for (int i = 0; i < rows; ++i)
            m.entries.push_back(action(QString::number(i)));
        QTEST(m.wantsSearch(), "expected");
    }

    // Rows are collected in the order they are shown, going into tiles and submenus where they
    // stand, so "inner" comes before "later".
    void rowsAndShortcuts() {
        LMMenuSub sub;
        sub.rows = {E::action(row("inner", true, "n"))};
        LMMenuModel m;
        m.entries = {E::action(row("off", false, "N")), E::tiles({row("tile")}), E::submenu(sub),
                     E::action(row("later", true, "n"))};
        QStringList ids;
        for (const LMMenuRow& r : m.allRows())
            ids << r.id;
        QCOMPARE(ids, (QStringList{"off", "tile", "inner", "later"}));
        // Three rows carry this key. "off" comes first but is disabled, so the search passes it
        // and stops at "inner" before reaching "later". The key is asked for as "N" and stored as
        // "n", so case doesn't matter.
        QCOMPARE(m.rowForCmdKey("N")->id, QStringLiteral("inner"));
        QVERIFY(!m.rowForCmdKey("x"));
        QCOMPARE(m.row("tile")->title, QStringLiteral("tile"));
        // Unlike shortcut keys, ids are compared exactly.
        QVERIFY(!m.row("TILE"));
    }

    // A tile group is interactive as soon as one tile is enabled. A single row depends on its own
    // flag, and a submenu counts even when built from defaults, since the entry itself can be
    // folded out.
    void interactive() {
        QVERIFY(!E::tiles({row("a", false)}).isInteractive());
        QVERIFY(E::tiles({row("a", false), row("b")}).isInteractive());
        QVERIFY(!E::action(row("a", false)).isInteractive());
        QVERIFY(E::submenu({}).isInteractive());
        QVERIFY(!E::header("h").isInteractive());
    }

    // A hint takes the place of the title, and the shortcut follows in brackets with its letter in
    // upper case: "r" is shown as ⌘R.
    void helpText_data() {
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::addColumn<std::optional<QString>>("cmdKey");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title and key")
            << std::optional<QString>() << std::optional<QString>("r") << "Refresh (⌘R)";
        QTest::newRow("hint") << std::optional<QString>("Reload all") << std::optional<QString>()
                              << "Reload all";
        // An empty hint is still a hint and doesn't fall back to the title. With a key, the text
        // therefore starts with the blank before the bracket, as the next row expects.
        QTest::newRow("empty hint") << std::optional<QString>("") << std::optional<QString>() << "";
        QTest::newRow("empty hint, key")
            << std::optional<QString>("") << std::optional<QString>("k") << " (⌘K)";
    }
    void helpText() {
        QFETCH(std::optional<QString>, hint);
        QFETCH(std::optional<QString>, cmdKey);
        LMMenuRow r = row("Refresh");
        r.hint = hint;
        r.cmdKey = cmdKey;
        QTEST(r.helpText(), "expected");
    }

    void fit_data() {
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("chrome");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("window");
        QTest::addColumn<std::optional<double>>("scroll");
        // Content and chrome need 500 + 40 = 540, more than the limit of 300. The window takes the
        // limit and the rows scroll in the remaining 300 - 40 = 260.
        QTest::newRow("scrolls") << 500.0 << 40.0 << 300.0 << 300.0 << std::optional<double>(260);
        // 10 + 20 = 30 is raised to the least window height of 60, and nothing scrolls.
        QTest::newRow("short") << 10.0 << 20.0 << 900.0 << 60.0 << std::optional<double>();
        // The chrome leaves 300 - 280 = 20, which is raised to the least scroll height of 80,
        // while the window stays at the limit.
        QTest::newRow("least scroll") << 500.0 << 280.0 << 300.0 << 300.0 << std::optional<double>(80);
        // 260 + 40 meets the limit of 300 exactly, so scrolling starts above the limit and not at
        // it.
        QTest::newRow("exactly fits") << 260.0 << 40.0 << 300.0 << 300.0 << std::optional<double>();
    }
    void fit() {
        QFETCH(double, content);
        QFETCH(double, chrome);
        QFETCH(double, limit);
        QFETCH(double, window);
        QFETCH(std::optional<double>, scroll);
        QCOMPARE(LMMenuLayout::fit(content, chrome, limit), (LMMenuLayout{window, scroll}));
    }

    void downsample_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("expected");
        // Each result is the mean of one group. Ten values in four groups are 2.5 apiece, so the
        // cuts fall at 0, 2, 5, 7 and 10: the mean of 0 and 1 is 0.5, of 2 to 4 is 3, of 5 and 6
        // is 5.5, and of 7 to 9 is 8.
        QTest::newRow("ten to four") << QList<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 4
                                     << QList<double>{0.5, 3, 5.5, 8};
        QTest::newRow("fewer than asked") << QList<double>{1, 2, 3} << 5 << QList<double>{1, 2, 3};
        // A count of zero or less returns the values as they are, so a caller without any width
        // yet loses no data.
        QTest::newRow("zero") << QList<double>{1, 2, 3} << 0 << QList<double>{1, 2, 3};
        QTest::newRow("negative") << QList<double>{1, 2, 3} << -2 << QList<double>{1, 2, 3};
        // One group holds everything: (1 + 2 + 3 + 6) / 4 = 3.
        QTest::newRow("to one") << QList<double>{1, 2, 3, 6} << 1 << QList<double>{3};
    }
    void downsample() {
        QFETCH(QList<double>, values);
        QFETCH(int, count);
        QTEST(LMMenuChart::downsample(values, count), "expected");
    }

    // A symbol is trimmed first. If it is then empty or one of the generic shapes, such as
    // app.fill or square, the table's symbol for the bundle replaces it, and a bundle outside the
    // table gets macwindow.
    void resolve_data() {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own, trimmed") << std::optional<QString>("  gear\n") << "app.delmar.wardel"
                                      << "gear";
        QTest::newRow("blank, known bundle") << std::optional<QString>("app.fill") << "app.delmar.voltana"
                                             << "battery.100percent.bolt";
        QTest::newRow("blank, other bundle") << std::optional<QString>("square") << "com.other"
                                             << "macwindow";
        QTest::newRow("nothing") << std::optional<QString>() << ""
                                 << "macwindow";
        QTest::newRow("blanks only") << std::optional<QString>("   ") << "app.delmar.os"
                                     << "square.grid.3x3.fill";
    }
    void resolve() {
        QFETCH(std::optional<QString>, symbol);
        QFETCH(QString, bundle);
        QTEST(LMAppSymbols::resolve(symbol, bundle), "expected");
    }

    void bundleOf_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mark alone") << "icon:"
                                    << "";
        // The first "icon:" counts, wherever it stands, and the rest of the id is taken unchanged,
        // including a second mark.
        QTest::newRow("mark inside") << "row-icon:app.x icon:y"
                                     << "app.x icon:y";
        // The mark is matched with its case, and what remains is no known bundle, so the result is
        // empty.
        QTest::newRow("capitals") << "ICON:app.delmar.x"
                                  << "";
        // Without a mark, an id passes as a bundle if the symbol table knows it; "refresh" below
        // is not in the table and gives an empty text.
        QTest::newRow("known id") << "app.delmar.kordan"
                                  << "app.delmar.kordan";
        QTest::newRow("other id") << "refresh"
                                  << "";
    }
    void bundleOf() {
        QFETCH(QString, id);
        QTEST(LMAppSymbols::bundle(id), "expected");
    }

    // Every symbol a row may be given by the table, and the placeholder, can be drawn.
    void everySymbolIsBundled() {
        QVERIFY(Symbols::has(LMAppSymbols::placeholder));
        for (auto it = LMAppSymbols::known().cbegin(); it != LMAppSymbols::known().cend(); ++it) {
            // A table value that blank() also lists would be one that resolve treats as no symbol,
            // so the table must not contain any.
            QVERIFY2(!it.value().isEmpty() && !LMAppSymbols::blank().contains(it.value()),
                     qPrintable(it.key()));
            QVERIFY2(Symbols::has(it.value()), qPrintable(it.value()));
        }
        for (const char* bundle : {"app.delmar.os", "app.delmar.korvana", "app.delmar.ostrel", "app.tarnel"})
            QVERIFY(LMAppSymbols::known().contains(bundle));
    }
};

// Nothing here opens a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestMenuModel)
#include "TestMenuModel.moc"
