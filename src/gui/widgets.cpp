#include "widgets.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "theme.h"

namespace reelsift {

void PreviewLabel::set_picture(const QPixmap& picture) {
    setText(QString());
    picture_ = picture;
    _fit();
    updateGeometry();
}

QSize PreviewLabel::sizeHint() const {
    return QSize(kPreviewWidth, kPreviewHeight);
}

QSize PreviewLabel::minimumSizeHint() const {
    return QSize(kPreviewWidth / 2, kPreviewHeight / 2);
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
    if (before.size() != 2)
        return;
    if (!left_share_) {
        // The first width the pane gets is shared by the weights too.
        const QList<int> now = sizes();
        const int total = now[0] + now[1];
        if (total <= 0)
            return;
        left_share_ = total * static_cast<double>(left_weight_) / (left_weight_ + right_weight_);
        const int left = static_cast<int>(std::lround(*left_share_));
        setSizes({left, total - left});
        left_set_ = sizes()[0];
        return;
    }
    if (before[0] + before[1] <= 0 || event->oldSize().width() <= 0)
        return;
    if (before[0] != left_set_)
        left_share_ = before[0]; // the user has moved the divider
    const int delta = event->size().width() - event->oldSize().width();
    *left_share_ += delta * static_cast<double>(left_weight_) / (left_weight_ + right_weight_);
    const int total = sizes()[0] + sizes()[1];
    const int left = std::clamp(static_cast<int>(std::lround(*left_share_)), 0, total);
    setSizes({left, total - left});
    left_set_ = sizes()[0];
}

CompactScrollArea::CompactScrollArea(int hint_height, QWidget* parent)
    : QScrollArea(parent), hint_height_(hint_height) {}

QSize CompactScrollArea::sizeHint() const {
    return {QScrollArea::sizeHint().width(), hint_height_};
}

QSize CompactScrollArea::minimumSizeHint() const {
    return {QScrollArea::minimumSizeHint().width(), hint_height_};
}

void DimmingButton::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    QStyleOptionButton caption = option;
    option.text.clear();
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButton, option); // the background, without the caption

    // The caption on a picture of its own, then every pixel turned to the disabled text colour,
    // kept no brighter than it: the words stay as they are, the emoji turns the same grey.
    const qreal ratio = devicePixelRatioF();
    QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter on_picture(&picture);
        style()->drawControl(QStyle::CE_PushButtonLabel, &caption, &on_picture, this);
    }
    const QColor dim(DISABLED_TEXT_COLOR);
    const double dim_light = std::max(1, qGray(dim.rgb()));
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            const QRgb straight = qUnpremultiply(pixel);
            const double light = std::min(1.0, qGray(straight) / dim_light);
            line[x] = qPremultiply(qRgba(int(dim.red() * light), int(dim.green() * light),
                                         int(dim.blue() * light), alpha));
        }
    }
    painter.drawImage(QPointF(0, 0), picture);
}

} // namespace reelsift
