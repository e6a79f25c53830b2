// Two widgets of the main window with behaviour of their own: the thumbnail's label and the
// split pane that shares a change of width by weights.
#pragma once

#include <optional>

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>

class QPaintEvent;
class QResizeEvent;

namespace reelsift {

// The box a thumbnail is made for.
inline constexpr int kPreviewWidth = 340;
inline constexpr int kPreviewHeight = 220;

// The thumbnail's label. It asks the layout for a whole thumbnail's place from the start, so
// the first picture moves nothing; where the window is smaller than its default size and the
// place is short, the picture is shown shrunk (never enlarged) to the space the label has.
class PreviewLabel : public QLabel {
public:
    using QLabel::QLabel;
    void set_picture(const QPixmap& picture);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit();
    QPixmap picture_;
};

// A horizontal split pane whose panes share any change of its width by their weights, as
// 3 : 2 for the results and the preview, and so is the first width it gets. The left pane's
// share is kept unrounded, so a change and its reverse bring the panes back to the same
// widths; moving the divider starts afresh from where it was left.
class WeightedSplitter : public QSplitter {
public:
    WeightedSplitter(int left_weight, int right_weight);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int left_weight_;
    int right_weight_;
    std::optional<double> left_share_; // the left pane's width before rounding
    int left_set_ = -1;                // the left pane's width as last set here
};

// A scroll area that asks the layout for only `hint_height` of height: it takes what the
// widgets above it leave, and scrolls when that is less than its contents need.
class CompactScrollArea : public QScrollArea {
public:
    CompactScrollArea(int hint_height, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int hint_height_;
};

// A button whose caption is drawn in the disabled text colour throughout while it is disabled,
// its colour emoji included, which would otherwise keep its colours and look half active.
class DimmingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace reelsift
