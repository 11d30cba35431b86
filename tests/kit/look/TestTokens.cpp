/*
 * Checks the fixed tables that LMTokens hands out: styles, skin sets, presets, application
 * entries, fonts, backgrounds, indicators and palette rules. The slots read the tables and change
 * nothing, so they share no state and can run in any order. Some pin exact ids, order and counts,
 * which means that a deliberate edit of a table has to be matched here. Others follow the ids that
 * presets name back to the lists that define them.
 */
#include "kit/look/Tokens.h"

#include <QSet>
#include <QTest>

namespace {

// The tolerance is half a unit of the fourth decimal plus a little room for float conversion, so a
// constant rounded to four places still matches. For example 140/255 is 0.54902, which differs
// from 0.549 by 0.00002 and passes.
bool nearly(float a, double b) {
    return std::abs(static_cast<double>(a) - b) <= 0.00005 + 1e-6;
}

} // namespace

class TestTokens : public QObject {
    Q_OBJECT

private slots:
    void styleLists() {
        // The lists are compared element by element, so the order of the styles is pinned as well
        // as their ids.
        const QStringList styleIds = {"violet", "ocean", "sunset", "mint", "rose", "gold", "graphite"};
        const QStringList extraIds = {"aurora", "neon", "ice",    "amber",    "dawn",
                                      "pine",   "deep", "sakura", "lavender", "ember"};
        QStringList got;
        for (const LMStyle& s : LMTokens::styles())
            got << s.id;
        QCOMPARE(got, styleIds);
        got.clear();
        for (const LMStyle& s : LMTokens::extra())
            got << s.id;
        QCOMPARE(got, extraIds);
        // The union has 7 + 10 = 17 members only if no id stands in both lists; one shared id
        // would make it 16.
        QCOMPARE(QSet<QString>(styleIds.begin(), styleIds.end())
                     .unite(QSet<QString>(extraIds.begin(), extraIds.end()))
                     .size(),
                 17);
    }

    void styleColoursMatchTheirHex() {
        // Taking the address of the returned list works because both accessors return references,
        // so the loop walks the tables themselves and not copies.
        for (const QList<LMStyle>* list : {&LMTokens::styles(), &LMTokens::extra()}) {
            for (const LMStyle& s : *list) {
                const LMRGB a(s.hexA);
                const LMRGB b(s.hexB);
                // A style holds its two colours twice, as QColor and as hex text, and an edit to
                // one of them alone fails here under the style's id.
                QVERIFY2(nearly(s.a.redF(), a.r) && nearly(s.a.greenF(), a.g) && nearly(s.a.blueF(), a.b),
                         qPrintable(s.id));
                QVERIFY2(nearly(s.b.redF(), b.r) && nearly(s.b.greenF(), b.g) && nearly(s.b.blueF(), b.b),
                         qPrintable(s.id));
                QCOMPARE(s.a.alphaF(), 1.0F);
            }
        }
        const LMStyle& violet = LMTokens::styles().first();
        QCOMPARE(violet.name, QStringLiteral("Фиалка"));
        // The loop compares two forms of the same data with each other; this compares one style
        // with numbers written out here, so an error common to both forms shows too.
        QVERIFY(nearly(violet.a.redF(), 0.549) && nearly(violet.a.greenF(), 0.4196) &&
                nearly(violet.a.blueF(), 1.0));
    }

    void skinSets() {
        const QList<LMSkinSet>& skins = LMTokens::skins();
        QCOMPARE(skins.size(), 9);
        qsizetype presets = 0;
        QSet<QString> ids;
        for (const LMSkinSet& set : skins) {
            presets += set.presets.size();
            ids.insert(set.id);
        }
        // The total is summed over the sets, so a preset moved from one set to another keeps it at
        // 55.
        QCOMPARE(presets, 55);
        QCOMPARE(ids.size(), 9);
    }

    void themesSetCarriesEmptyImages() {
        // The start and the end come from separate calls, so the search relies on skins() handing
        // out the same list each time.
        const auto it = std::find_if(LMTokens::skins().cbegin(), LMTokens::skins().cend(),
                                     [](const LMSkinSet& s) { return s.id == QLatin1String("themes"); });
        QVERIFY(it != LMTokens::skins().cend());
        QCOMPARE(it->name, QStringLiteral("Темы"));
        for (const LMPreset& p : it->presets) {
            // An image that is present but empty differs from one that is not set: these presets
            // state an empty image, while the comfort and shape sets leave it unset.
            QVERIFY2(p.image.has_value() && p.image->isEmpty(), qPrintable(p.name));
        }
        QCOMPARE(it->presets.last().name, QStringLiteral("По времени суток"));
        QCOMPARE(it->presets.last().theme, QStringLiteral("auto"));
        QVERIFY(!it->presets.last().accent.has_value());
    }

    void comfortAndShapeCarryOnlyTuning() {
        for (const LMSkinSet& set : LMTokens::skins()) {
            if (set.id != QLatin1String("comfort") && set.id != QLatin1String("shape")) continue;
            for (const LMPreset& p : set.presets) {
                // The contrast presets are told apart by the start of their name, the space
                // included. They do name a style, so a renamed one would fall through to the
                // checks below and fail.
                if (p.name.startsWith(QStringLiteral("Контраст "))) {
                    QCOMPARE(p.style, QStringLiteral("graphite"));
                    QCOMPARE(p.contrast, std::optional<double>(1));
                    continue;
                }
                QVERIFY2(p.style.isEmpty() && p.theme.isEmpty() && p.hue == 0, qPrintable(p.name));
                QVERIFY(!p.accent && !p.bg && !p.ink && !p.image && !p.font && !p.working && !p.blur &&
                        !p.veil);
            }
        }
    }

    void wowPresetsCarryTheirPictures() {
        const LMPreset& first = LMTokens::skins().first().presets.first();
        QCOMPARE(first.name, QStringLiteral("Сияние"));
        QCOMPARE(first.radius, std::optional<double>(1.3));
        QCOMPARE(first.accent, std::optional<QString>(QStringLiteral("#5EEAD4")));
        QCOMPARE(first.image, std::optional<QString>(QStringLiteral("aurora")));
        QCOMPARE(first.working, std::optional<QString>(QStringLiteral("orbit")));
        QVERIFY(!first.text && !first.contrast && !first.density && !first.bg && !first.ink);
        // Every picture, font and indicator a preset names exists.
        QSet<QString> images{QString()};
        // The set starts with the empty string in it, because the themes presets carry an empty
        // image that must pass as known.
        for (const auto& n : LMTokens::backgrounds())
            images.insert(n.id);
        QSet<QString> fonts;
        for (const auto& f : LMTokens::fonts())
            fonts.insert(f.id);
        QSet<QString> working;
        for (const auto& w : LMTokens::working())
            working.insert(w.id);
        for (const LMSkinSet& set : LMTokens::skins()) {
            for (const LMPreset& p : set.presets) {
                if (p.image) QVERIFY2(images.contains(*p.image), qPrintable(p.name));
                if (p.font) QVERIFY2(fonts.contains(*p.font), qPrintable(p.name));
                if (p.working) QVERIFY2(working.contains(*p.working), qPrintable(p.name));
            }
        }
    }

    void everyStyleAPresetNamesExists() {
        // "custom" and the empty style are in neither list but are allowed: tuning presets name no
        // style at all.
        QSet<QString> known{QStringLiteral("custom"), QString()};
        for (const LMStyle& s : LMTokens::styles())
            known.insert(s.id);
        for (const LMStyle& s : LMTokens::extra())
            known.insert(s.id);
        for (const LMPreset& p : LMTokens::presets())
            QVERIFY2(known.contains(p.style), qPrintable(p.name));
        for (const LMSkinSet& set : LMTokens::skins())
            for (const LMPreset& p : set.presets)
                QVERIFY2(known.contains(p.style), qPrintable(p.name));
        for (const LMAppTokens& app : LMTokens::apps()) {
            QVERIFY(known.contains(app.defaults.style));
            for (const LMPreset& p : app.presets)
                QVERIFY2(known.contains(p.style), qPrintable(app.name));
        }
    }

    void applicationTable() {
        QCOMPARE(LMTokens::apps().size(), 9);
        for (const LMAppTokens& app : LMTokens::apps()) {
            QVERIFY(!app.name.isEmpty());
            QCOMPARE(app.presets.size(), 6);
        }
    }

    void listsAndDefaults() {
        QCOMPARE(LMTokens::fonts().size(), 4);
        QCOMPARE(LMTokens::fonts().at(3).design, QStringLiteral("monospaced"));
        QCOMPARE(LMTokens::working().size(), 6);
        QCOMPARE(LMTokens::backgrounds().size(), 8);
        QCOMPARE(LMTokens::presets().size(), 6);
        QCOMPARE(LMTokens::presets().first().name, QStringLiteral("Классика"));
        QVERIFY(!LMTokens::presets().first().text.has_value());
        // The extra parentheses keep the commas inside the braces from being read as further
        // arguments of the macro.
        QCOMPARE(LMTokens::defaults(), (LMLookDefaults{"violet", 0.72, 0, 0, "system"}));
    }

    void paletteRules() {
        constexpr const LMPaletteRules& r = LMTokens::palette;
        // These limits are checked while compiling, so a changed value stops the build instead of
        // failing a run.
        static_assert(r.text == 4.5 && r.textMax == 7.0 && r.onFill == 4.6 && r.panel == 0.62);
        QCOMPARE(LMRGB(QString::fromLatin1(r.light.lo)).hex(), QStringLiteral("#898786"));
        QCOMPARE(LMRGB(QString::fromLatin1(r.dark.hi)).hex(), QStringLiteral("#B5B4B2"));
    }
};

QTEST_GUILESS_MAIN(TestTokens)
#include "TestTokens.moc"
