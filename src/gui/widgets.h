// Widgets and layouts of the main window with behaviour of their own: the thumbnail's label,
// the split pane that shares a change of width by weights, rows that wrap when room is short,
// and the preview pane's arrangement of thumbnail and details.
#pragma once

#include <optional>
#include <vector>

#include <QFrame>
#include <QLayout>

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

// A box that lays its widgets out left to right in rows, starting a new row where the next one
// would not fit: one row where the width allows, more where it does not. It asks for one row's
// width and needs only its widest widget's; its height follows its width (it sets its own
// minimum height to what its width needs, so any layout around it makes room).
class FlowBox : public QFrame {
public:
    FlowBox(int h_spacing, int v_spacing, QWidget* parent = nullptr);
    void add(QWidget* widget);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height is given as a minimum height, not as a height for width, which layouts would
    // carry up to the window and ask of it at its narrowest.
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Places the widgets in `width` (when `place`) and returns the height they take.
    int _arrange(int width, bool place) const;
    std::vector<QWidget*> widgets_;
    int h_spacing_;
    int v_spacing_;
};

// A label of one line where the width allows that wraps its words onto more lines where it
// does not, its height following (as FlowBox's does).
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; } // as FlowBox's
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _follow_width();
};

// The preview pane's arrangement: the thumbnail's frame at the top left, a column beside it
// (the preview status), and the details under both. The thumbnail keeps its whole size while
// the column beside it keeps `side_minimum` of width and the details below have the height
// they need; where the pane is short of either, the thumbnail gives way, down to its minimum,
// keeping its proportions.
class PreviewPaneLayout : public QLayout {
public:
    // `below` holds `below_content`, whose height for a width is what the details need.
    PreviewPaneLayout(QWidget* canvas, QWidget* side, QWidget* below, QWidget* below_content,
                      int spacing, QWidget* parent);
    ~PreviewPaneLayout() override;
    void set_side_minimum(int width);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }

private:
    // The height the details below need at `width`.
    int _below_height(int width) const;
    std::vector<QLayoutItem*> items_; // canvas, side, below
    QWidget* below_content_;
    int spacing_;
    int side_minimum_ = 120;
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
