/*
 * Lets the user set the font, text scale and contrast of the shared Look. The controls write into
 * Look::shared(), and refresh() carries the look's values back into them and their percentage
 * labels. Those labels are empty until the first refresh().
 */
#include "kit/looksettings/LookSettings/Tabs.h"

#include "kit/basics/Strings.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"

namespace {

class TextTab final : public LMLookTab {
public:
    explicit TextTab(LMLookSettings& view)
        : LMLookTab(view) {
        QStringList titles;
        for (const LMTokens::FontChoice& f : LMTokens::fonts())
            titles.append(f.name);
        m_font = new LMSegmented(titles);
        // A segment's index is its font's position in LMTokens::fonts(), so titles and lookup must
        // use the same order. value() gives a default entry, not an out-of-range read, for an
        // index outside the list.
        connect(m_font, &LMSegmented::activated, this,
                [](int i) { Look::shared().setFontID(LMTokens::fonts().value(i).id); });
        add(row(new QLabel(LM::t(QStringLiteral("look.font"))), m_font));

        m_sizeLabel = new QLabel;
        m_size = new LMLookSlider(LMTokens::tune::textMin, LMTokens::tune::textMax);
        connect(m_size, &LMLookSlider::moved, this, [](double v) { Look::shared().setTextScale(v); });
        add(row(m_sizeLabel, m_size));

        m_contrastLabel = new QLabel;
        m_contrast = new LMLookSlider(0, 1);
        connect(m_contrast, &LMLookSlider::moved, this, [](double v) { Look::shared().setContrast(v); });
        add(row(m_contrastLabel, m_contrast));

        m_note = lmCaption(LM::t(QStringLiteral("look.text.note")) + QLatin1Char(' ') +
                           LM::t(QStringLiteral("look.contrast.note")));
        add(m_note);
    }

    void refresh() override {
        const Look& look = Look::shared();
        // Stays -1 when no listed font has the look's id.
        int index = -1;
        for (int i = 0; i < LMTokens::fonts().size(); ++i)
            if (LMTokens::fonts().at(i).id == look.fontID()) index = i;
        m_font->setCurrentIndex(index);
        m_sizeLabel->setText(LMLookForm::percentLabel(QStringLiteral("look.text"), look.textScale()));
        m_size->setReal(look.textScale());
        m_contrastLabel->setText(LMLookForm::percentLabel(QStringLiteral("look.contrast"), look.contrast()));
        m_contrast->setReal(look.contrast());
        // Resolved again on each refresh, since the dim colour depends on whether the widget is
        // dark.
        lmColour(m_note, Look::dimColor().resolve(lmIsDark(this)));
    }

private:
    LMSegmented* m_font;
    QLabel* m_sizeLabel;
    LMLookSlider* m_size;
    QLabel* m_contrastLabel;
    LMLookSlider* m_contrast;
    QLabel* m_note;
};

} // namespace

LMLookTab* lmTextTab(LMLookSettings& view) {
    return new TextTab(view);
}
