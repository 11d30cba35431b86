#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <utility>

class GlassLook;
class GlassSegmented;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The ready-made form that edits the shared glass look: theme, design, preset, own accent and its hue,
// and a reset. Every change goes straight to `GlassLook::shared()`.
class GlassLookSettings final : public QWidget {
    Q_OBJECT

public:
    // What the form shows for a look: texts in the module's language, options in order, choices.
    struct Form {
        QString themeLabel;
        QList<std::pair<QString, QString>> themes; // title, theme
        int themeIndex = -1;
        QString designLabel;
        QList<std::pair<QString, int>> designs; // title, design
        int designIndex = -1;
        QString presetLabel;
        QList<std::pair<QString, QString>> presets; // name, id
        int presetIndex = -1;
        QString accentLabel;
        bool customAccent = false;
        bool showsHue = false;
        double hue = 0;
        QString resetTitle;
        bool resetEnabled = false;
    };

    static Form form(const GlassLook& look);

    explicit GlassLookSettings(QWidget* parent = nullptr);

private:
    void refresh();

    GlassLook& m_look;
    QLabel* m_themeLabel;
    GlassSegmented* m_theme;
    QLabel* m_designLabel;
    GlassSegmented* m_design;
    QLabel* m_presetLabel;
    QComboBox* m_preset;
    QCheckBox* m_customAccent;
    QSlider* m_hue;
    QPushButton* m_reset;
};
