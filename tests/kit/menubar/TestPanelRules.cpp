/*
 * Checks the panel's rules as pure functions: what a key press or click does to it, which scroll
 * offset it returns to, how wide its rows are and when search shows. Slots ending in _data fill a
 * table, and Qt Test runs the slot of the same name once per row. Small helpers build the events,
 * and a fixed lookup stands in for the menu model. Windows are only addresses here, so the tests
 * need no GUI application.
 */
#include "kit/menubar/PanelRules.h"

#include <QTest>

namespace {

using Event = LMPanelRules::Event;
using Kind = LMPanelRules::Verdict::Kind;

// Three windows by identity: the panel's, the status button's and another of the app's.
int kPanel = 0, kAnchor = 0, kOther = 0;
// All three ints hold 0 and differ only in address, so a rule that compared anything but the
// pointers would mix the windows up.
const void* const panel = &kPanel;
const void* const anchor = &kAnchor;
const void* const other = &kOther;

LMMenuRow row(const QString& id, const QString& key) {
    LMMenuRow r;
    r.id = id;
    r.title = id;
    r.cmdKey = key;
    return r;
}

// A model of one row claiming ⌘R, matched in lower case as the model's own lookup does.
std::optional<LMMenuRow> lookup(const QString& typed) {
    if (typed.toLower() == QLatin1String("r")) return row("refresh", "r");
    return std::nullopt;
}

// Key events always carry the panel as their window, so the key rows differ only in flags,
// characters, open state and query.
Event key(bool escape, bool command, const QString& characters) {
    return Event{Event::Kind::keyDown, escape, command, characters, panel};
}

Event click(const void* window) {
    return Event{Event::Kind::mouseDown, false, false, {}, window};
}

} // namespace

// Test columns are stored as QMetaType values, so the types given to addColumn and QFETCH are
// declared here. The macro specialises a Qt template and has to stand at global scope, outside the
// namespace above.
Q_DECLARE_METATYPE(LMPanelRules::Event)
Q_DECLARE_METATYPE(LMPanelRules::Verdict::Kind)
Q_DECLARE_METATYPE(std::optional<double>)

class TestPanelRules : public QObject {
    Q_OBJECT

private slots:
    void decide_data() {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Kind>("verdict");
        QTest::addColumn<QString>("ran");
        // Escape would act on an open panel, so a pass here shows that the closed state wins over
        // the key.
        QTest::newRow("closed panel passes all") << key(true, false, {}) << false << "" << Kind::pass << "";
        QTest::newRow("escape with text clears")
            << key(true, false, {}) << true << "bat" << Kind::clear << "";
        QTest::newRow("escape without text closes")
            << key(true, false, {}) << true << "" << Kind::close << "";
        QTest::newRow("claimed command key runs")
            << key(false, true, "r") << true << "" << Kind::run << "refresh";
        // The query holds text as well, so a claimed command key runs its row even in the middle
        // of a search.
        QTest::newRow("claimed in capitals")
            << key(false, true, "R") << true << "x" << Kind::run << "refresh";
        QTest::newRow("unclaimed command key passes")
            << key(false, true, "a") << true << "" << Kind::pass << "";
        QTest::newRow("command without characters") << key(false, true, "") << true << "" << Kind::pass << "";
        // This is the letter the lookup claims; without Command it must stay ordinary typing.
        QTest::newRow("plain letter passes") << key(false, false, "r") << true << "" << Kind::pass << "";
        QTest::newRow("click in the panel") << click(panel) << true << "" << Kind::pass << "";
        QTest::newRow("click on the status button") << click(anchor) << true << "" << Kind::pass << "";
        QTest::newRow("click in another window") << click(other) << true << "" << Kind::closeAndPass << "";
        QTest::newRow("other events") << Event{} << true << "" << Kind::pass << "";
    }
    void decide() {
        QFETCH(Event, event);
        QFETCH(bool, open);
        QFETCH(QString, query);
        QFETCH(Kind, verdict);
        QFETCH(QString, ran);
        const LMPanelRules::Verdict v = LMPanelRules::decide(event, open, query, panel, anchor, lookup);
        QCOMPARE(v.kind, verdict);
        // A verdict without a row reads as an empty id, which equals the empty "ran" column of
        // every row that runs nothing.
        QCOMPARE(v.row ? v.row->id : QString(), ran);
    }

    // A click without a window while the status button has none counts as on the button.
    void missingWindowsAreTheSame() {
        QCOMPARE(LMPanelRules::decide(click(nullptr), true, {}, panel, nullptr, lookup).kind, Kind::pass);
        // With a real button, the null window matches neither it nor the panel, so it counts as a
        // click elsewhere.
        QCOMPARE(LMPanelRules::decide(click(nullptr), true, {}, panel, anchor, lookup).kind,
                 Kind::closeAndPass);
    }

    void restoredOffset_data() {
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("document");
        QTest::addColumn<double>("clip");
        QTest::addColumn<double>("current");
        QTest::addColumn<std::optional<double>>("offset");
        // The furthest offset is document less clip, 1000 - 400 = 600, so 300 still fits and comes
        // back unchanged.
        QTest::newRow("kept at 300") << 300.0 << 1000.0 << 400.0 << 0.0 << std::optional(300.0);
        // Half a unit away from the old offset counts as being there, and the empty optional means
        // no scrolling.
        QTest::newRow("already there") << 300.0 << 1000.0 << 400.0 << 300.5 << std::optional<double>();
        // Only 520 - 400 = 120 can be scrolled now, so 300 is cut to 120.
        QTest::newRow("shrunk to 120") << 300.0 << 520.0 << 400.0 << 300.0 << std::optional(120.0);
        // 200 - 400 is negative, and the offset stops at 0 instead of following it.
        QTest::newRow("shrunk below the clip") << 300.0 << 200.0 << 400.0 << 300.0 << std::optional(0.0);
        // An old offset of 1 counts as the top: nothing is restored, although the current offset
        // differs by a whole unit.
        QTest::newRow("top stays") << 1.0 << 1000.0 << 400.0 << 0.0 << std::optional<double>();
        // A list that was at the top is left where it is now, at 50, and is not pulled back to 0.
        QTest::newRow("at zero") << 0.0 << 1000.0 << 400.0 << 50.0 << std::optional<double>();
    }
    void restoredOffset() {
        QFETCH(double, before);
        QFETCH(double, document);
        QFETCH(double, clip);
        QFETCH(double, current);
        QFETCH(std::optional<double>, offset);
        QCOMPARE(LMPanelRules::restoredOffset(before, document, clip, current), offset);
    }

    void rowsWidth() {
        // The first width wins when it is usable. 0 gives way to the second width, and 19.9 is
        // refused too; with the second at 0 as well, the fixed 316 remains.
        QCOMPARE(LMPanelRules::rowsWidth(300, 332), 300.0);
        QCOMPARE(LMPanelRules::rowsWidth(0, 332), 332.0);
        QCOMPARE(LMPanelRules::rowsWidth(19.9, 0), 316.0);
    }

    void searchShown_data() {
        QTest::addColumn<bool>("searchable");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("shown");
        // 16 and 17 pin both sides of the limit. The last row shows that a menu asking for search
        // gets it even with no rows.
        QTest::newRow("16 rows") << false << 16 << false;
        QTest::newRow("17 rows") << false << 17 << true;
        QTest::newRow("asked, empty") << true << 0 << true;
    }
    void searchShown() {
        QFETCH(bool, searchable);
        QFETCH(int, rows);
        QFETCH(bool, shown);
        QCOMPARE(LMPanelRules::searchShown(searchable, rows), shown);
    }
};

QTEST_GUILESS_MAIN(TestPanelRules)
#include "TestPanelRules.moc"
