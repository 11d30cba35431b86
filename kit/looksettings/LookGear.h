#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class LMButton;
class LMLookSettings;

// The look panel: a title bar with an undo button over the compact look settings, opened on the
// themes tab, on the look's own background and in its colour scheme.
class LMLookPanel final : public QWidget {
    Q_OBJECT

public:
    explicit LMLookPanel(QWidget* parent = nullptr);
    LMButton* undoButton() const { return m_undo; }
    LMLookSettings* settings() const { return m_settings; }

private:
    void refresh();

    LMButton* m_undo;
    LMLookSettings* m_settings;
};

// A small round gear. A press makes the current look the undo point and opens the look panel,
// 400 × 620, under the gear; a click outside closes it.
class LMLookGear final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LMLookGear(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 30}; }
    bool isOpen() const { return m_popup && m_popup->isVisible(); }
    LMLookPanel* panel() const;
    // The popup's frame for a gear at `gear` (global coordinates): centred under it, then moved (and on
    // a low screen cut) as little as keeps it on `screen`, when one is given.
    static QRect popupFrame(const QRect& gear, const QRect& screen = {});

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void open();

    QPointer<QWidget> m_popup;
};

// While it lives, the look panel around `inside` steps aside for a dialog that `inside` opens: a popup
// closes at the first click outside it, the dialog's own included, and would take its state and its undo
// point along. It comes back as it was once the dialog is done. Outside a look panel it does nothing.
class LMPanelAside final {
public:
    explicit LMPanelAside(QWidget* inside);
    ~LMPanelAside();
    LMPanelAside(const LMPanelAside&) = delete;
    LMPanelAside& operator=(const LMPanelAside&) = delete;

private:
    QPointer<QWidget> m_popup;
};

// Pins a gear to the top trailing corner of `widget`, 10 points in, for as long as it lives.
LMLookGear* lmLookGear(QWidget* widget);
