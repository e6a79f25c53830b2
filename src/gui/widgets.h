// Two widgets of the main window with behaviour of their own: the thumbnail's label and the
// split pane that shares a change of width by weights.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSplitter>

class QResizeEvent;

namespace reelsift {

// The box a thumbnail is made for.
inline constexpr int kPreviewWidth = 340;
inline constexpr int kPreviewHeight = 220;

// The thumbnail's label. At the window's default size the pane is shorter than a full
// thumbnail plus the details below it, so the picture is shown shrunk (never enlarged) to the
// space the label has, and the label does not ask the layout for the picture's size.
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
// 3 : 2 for the results and the preview.
class WeightedSplitter : public QSplitter {
public:
    WeightedSplitter(int left_weight, int right_weight);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int left_weight_;
    int right_weight_;
};

} // namespace reelsift
