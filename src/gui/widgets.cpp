#include "widgets.h"

#include <QResizeEvent>

namespace reelsift {

void PreviewLabel::set_picture(const QPixmap& picture) {
    setText(QString());
    picture_ = picture;
    _fit();
    updateGeometry();
}

QSize PreviewLabel::sizeHint() const {
    return picture_.isNull() ? QLabel::sizeHint() : QSize(kPreviewWidth, kPreviewHeight);
}

QSize PreviewLabel::minimumSizeHint() const {
    return QLabel::minimumSizeHint().boundedTo(QSize(kPreviewWidth, 60));
}

void PreviewLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _fit();
}

void PreviewLabel::_fit() {
    if (picture_.isNull())
        return;
    if (picture_.width() <= width() && picture_.height() <= height())
        setPixmap(picture_);
    else if (width() > 0 && height() > 0)
        setPixmap(picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

WeightedSplitter::WeightedSplitter(int left_weight, int right_weight)
    : QSplitter(Qt::Horizontal), left_weight_(left_weight), right_weight_(right_weight) {}

void WeightedSplitter::resizeEvent(QResizeEvent* event) {
    const QList<int> before = sizes();
    QSplitter::resizeEvent(event);
    if (before.size() != 2 || before[0] + before[1] <= 0 || event->oldSize().width() <= 0)
        return;
    const int delta = event->size().width() - event->oldSize().width();
    const int left = before[0] + delta * left_weight_ / (left_weight_ + right_weight_);
    const int total = sizes()[0] + sizes()[1];
    setSizes({left, total - left});
}

} // namespace reelsift
