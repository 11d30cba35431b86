#pragma once

#include <QScrollArea>

// The panel's scrolling rows: no frame or background, a vertical bar only as needed. Replacing the
// content keeps a scrolled list where it was, pulled back when the new content is shorter.
class LMMenuScroller final : public QScrollArea {
    Q_OBJECT

public:
    explicit LMMenuScroller(QWidget* parent = nullptr);

    // Takes ownership; the old content is deleted.
    void setContent(QWidget* content);
    // Lays the content out at the width the rows get, at the height it needs there.
    void fit();
    double offset() const;
    // Around a change of the content in place: `hold` notes where the list is, `refit` lays the new
    // content out and puts the list back there, held inside the new range.
    void hold();
    void refit();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restore(double before);

    bool m_laying = false;
    double m_held = 0;
};
