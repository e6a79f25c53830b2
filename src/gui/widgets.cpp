/*
 * Sizes, places and paints the main window's own widgets. FlowBox and WrapLabel measure their
 * contents at the width they are given and set the height this needs as their own minimum height,
 * which makes the layout around them run again; since the need follows from the width, this
 * settles. WeightedSplitter corrects the division its base class makes on a resize and remembers
 * the result for the next one. PreviewPaneLayout gives the thumbnail's frame a size in proportion,
 * and PreviewLabel then scales its kept picture to whatever room that leaves it.
 */
#include "widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "theme.h"

namespace reelsift {

// The text goes first, since a label shows either text or a pixmap. With a null picture _fit()
// does nothing more, which leaves the label blank.
void PreviewLabel::set_picture(const QPixmap& picture) {
    setText(QString());
    picture_ = picture;
    _fit();
    updateGeometry();
}

QSize PreviewLabel::sizeHint() const {
    return QSize(kPreviewWidth, kPreviewHeight);
}

// Half the box, 170 by 110. Without this override QLabel would ask for the size of the pixmap it
// shows, and the label could not shrink below it.
QSize PreviewLabel::minimumSizeHint() const {
    return QSize(kPreviewWidth / 2, kPreviewHeight / 2);
}

void PreviewLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _fit();
}

// Scales from the kept original each time, not from the pixmap on show, so repeated resizing does
// not blur the picture. A 340 by 220 picture in a label of 170 by 200 is shown at 170 by 110.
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

// With weights 3 : 2 and a first width of 1001, the left share is 600.6 and the pane gets 601. One
// pixel less takes 0.6 off the share, giving 600; one pixel more brings back 600.6 and 601. Adding
// rounded widths instead would let the divider drift.
void WeightedSplitter::resizeEvent(QResizeEvent* event) {
    // Read before the base class divides the new width in its own way, as these are the widths the
    // user last saw and may have set.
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
        // Read back rather than taken from `left`, because the splitter may hold a pane to its
        // minimum width. Comparing with the width asked for would then pass for a move by the
        // user.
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
    // Only the width set is clamped; the share keeps its value, so growing again undoes a shrink
    // exactly.
    const int left = std::clamp(static_cast<int>(std::lround(*left_share_)), 0, total);
    setSizes({left, total - left});
    left_set_ = sizes()[0];
}

CompactScrollArea::CompactScrollArea(int hint_height, QWidget* parent)
    : QScrollArea(parent), hint_height_(hint_height) {}

QSize CompactScrollArea::sizeHint() const {
    return {QScrollArea::sizeHint().width(), hint_height_};
}

// The same height as the hint, so a layout short of room does not squeeze the area below it.
QSize CompactScrollArea::minimumSizeHint() const {
    return {QScrollArea::minimumSizeHint().width(), hint_height_};
}

FlowBox::FlowBox(int h_spacing, int v_spacing, QWidget* parent)
    : QFrame(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {}

// The box becomes the widget's parent, and setParent() hides a widget it moves, hence the show().
// widgets_ holds plain pointers and nothing takes them out, so a widget no longer wanted is to be
// hidden, not deleted; the size and placing loops pass over hidden ones.
void FlowBox::add(QWidget* widget) {
    widget->setParent(this);
    widgets_.push_back(widget);
    widget->show();
    updateGeometry();
}

QSize FlowBox::sizeHint() const {
    const QMargins m = contentsMargins();
    int width = 0;
    int height = 0;
    for (QWidget* w : widgets_) {
        // isHidden() is true only for a widget hidden itself, so the hint is right even before the
        // box is on screen, when isVisible() would be false for its widgets.
        if (w->isHidden())
            continue;
        const QSize hint = w->sizeHint();
        width += (width > 0 ? h_spacing_ : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowBox::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    int width = 0;
    int height = 0;
    for (QWidget* w : widgets_) {
        if (w->isHidden())
            continue;
        width = std::max(width, w->sizeHint().width());
        height = std::max(height, w->sizeHint().height());
    }
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

int FlowBox::heightForWidth(int width) const {
    return _arrange(width, false);
}

// With no margins, spacings of 8 and 6, a width of 200 and widgets 100, 80 and 60 wide and 24
// high, the first two lie at x 0 and 108. The third would end at 256, so it starts a row at y 30,
// and the height returned is 54.
int FlowBox::_arrange(int width, bool place) const {
    const QMargins m = contentsMargins();
    const int right = width - m.right();
    int x = m.left();
    int y = m.top();
    int line = 0;
    for (QWidget* w : widgets_) {
        if (w->isHidden())
            continue;
        const QSize hint = w->sizeHint();
        // The first widget of a row stays there even if it is wider than the box; moving it down
        // would only leave an empty row above it.
        if (x > m.left() && x + hint.width() > right) {
            x = m.left();
            y += line + v_spacing_;
            line = 0;
        }
        if (place)
            w->setGeometry(x, y, hint.width(), hint.height());
        x += hint.width() + h_spacing_;
        line = std::max(line, hint.height());
    }
    return y + line + m.bottom();
}

void FlowBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    _arrange(width(), true);
    const int need = heightForWidth(width());
    if (minimumHeight() != need)
        setMinimumHeight(need); // the layout around makes room for the rows this width gives
}

bool FlowBox::event(QEvent* event) {
    // The base class handles the event first, so that the hints measured below already follow the
    // new style or font.
    const bool handled = QFrame::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest: // a widget's hint changed (its text, its font)
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::Polish:
        updateGeometry();
        if (isVisible()) { // a hidden box has no width of its own yet
            _arrange(width(), true);
            const int need = heightForWidth(width());
            if (minimumHeight() != need)
                setMinimumHeight(need);
        }
        break;
    default:
        break;
    }
    return handled;
}

// Turning word wrap on makes QLabel set the height-for-width flag of its size policy, so the flag
// is cleared after that call, not before.
WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

QSize WrapLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // Measured without a wrapping flag, so the label asks for the width of its unwrapped text.
    const QSize text_size = fontMetrics().size(0, text());
    return text_size +
           QSize(m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin());
}

QSize WrapLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    int widest = 0;
    for (const QString& word :
         text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    return {widest + m.left() + m.right() + 2 * margin(),
            fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

void WrapLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _follow_width();
}

void WrapLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _follow_width();
}

void WrapLabel::_follow_width() {
    if (!isVisible()) // a hidden label has no width of its own yet
        return;
    const QMargins m = contentsMargins();
    // At least one pixel, as the margins may exceed the width. The height of the rectangle below
    // is merely too large to matter, and halved to keep its edges within int.
    const int inner = std::max(1, width() - m.left() - m.right() - 2 * margin());
    const int need = fontMetrics()
                         .boundingRect(QRect(0, 0, inner, std::numeric_limits<int>::max() / 2),
                                       Qt::TextWordWrap, text())
                         .height() +
                     m.top() + m.bottom() + 2 * margin();
    if (minimumHeight() != need)
        setMinimumHeight(need);
}

PreviewPaneLayout::PreviewPaneLayout(QWidget* canvas, QWidget* side, QWidget* below,
                                     QWidget* below_content, int spacing, QWidget* parent)
    : QLayout(parent), below_content_(below_content), spacing_(spacing) {
    // The order is fixed: the methods below find canvas, side and below as items 0, 1 and 2. The
    // items belong to this layout, the widgets to the layout's parent widget.
    for (QWidget* w : {canvas, side, below}) {
        addChildWidget(w);
        items_.push_back(new QWidgetItem(w));
    }
}

PreviewPaneLayout::~PreviewPaneLayout() {
    for (QLayoutItem* item : items_)
        delete item;
}

void PreviewPaneLayout::set_side_minimum(int width) {
    side_minimum_ = width;
    invalidate();
}

// Items past the third are counted and deleted with the others but get no place.
void PreviewPaneLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

int PreviewPaneLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* PreviewPaneLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// The item passes to the caller. With fewer than three left, the layout reports an empty size and
// places nothing.
QLayoutItem* PreviewPaneLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int PreviewPaneLayout::_below_height(int width) const {
    if (!below_content_)
        return 0;
    return below_content_->hasHeightForWidth() ? below_content_->heightForWidth(width)
                                               : below_content_->sizeHint().height();
}

QSize PreviewPaneLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    if (items_.size() < 3)
        return {};
    const QSize canvas = items_[0]->sizeHint();
    const int side = std::max(side_minimum_, items_[1]->sizeHint().width());
    // The width comes first because the height of wrapped details depends on it.
    const int width = canvas.width() + spacing_ + side;
    return {width + m.left() + m.right(),
            canvas.height() + spacing_ + _below_height(width) + m.top() + m.bottom()};
}

// Uses the minimum of the widget below, not its content's full height, so the pane can become
// shorter than the details need.
QSize PreviewPaneLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    if (items_.size() < 3)
        return {};
    const QSize canvas = items_[0]->minimumSize();
    return {canvas.width() + spacing_ + side_minimum_ + m.left() + m.right(),
            canvas.height() + spacing_ + items_[2]->minimumSize().height() + m.top() + m.bottom()};
}

// Take a frame adding 4 pixels each way, a spacing of 10, a side minimum of 120 and a pane 400
// wide with height to spare. The width room is 270 and the scale 266 / 340, so the canvas becomes
// 270 by 176 and the side column gets its 120.
void PreviewPaneLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.size() < 3)
        return;
    const QRect r = rect.marginsRemoved(contentsMargins());
    const QSize whole = items_[0]->sizeHint();    // the whole thumbnail in its frame
    const QSize least = items_[0]->minimumSize(); // half of it
    // What the canvas adds around the thumbnail. It keeps its size while only the picture's part
    // is scaled, so the canvas must hint the preview box plus its frame.
    const QSize frame = whole - QSize(kPreviewWidth, kPreviewHeight);
    // The whole thumbnail where that leaves the column beside it its width and the details
    // below their height; else smaller, in proportion, down to its minimum.
    const int width_room =
        std::clamp(r.width() - spacing_ - side_minimum_, least.width(), whole.width());
    const int height_room = std::clamp(r.height() - spacing_ - _below_height(r.width()),
                                       least.height(), whole.height());
    const double scale = std::min({1.0, double(width_room - frame.width()) / kPreviewWidth,
                                   double(height_room - frame.height()) / kPreviewHeight});
    const int canvas_w = frame.width() + static_cast<int>(std::lround(kPreviewWidth * scale));
    const int canvas_h = frame.height() + static_cast<int>(std::lround(kPreviewHeight * scale));
    items_[0]->setGeometry(QRect(r.x(), r.y(), canvas_w, canvas_h));
    items_[1]->setGeometry(QRect(r.x() + canvas_w + spacing_, r.y(),
                                 std::max(0, r.width() - canvas_w - spacing_), canvas_h));
    items_[2]->setGeometry(QRect(r.x(), r.y() + canvas_h + spacing_, r.width(),
                                 std::max(0, r.height() - canvas_h - spacing_)));
}

void DimmingButton::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    // A copy taken while the caption is still there: one option draws the background, the other
    // the caption.
    QStyleOptionButton caption = option;
    option.text.clear();
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButton, option); // the background, without the caption

    // The caption on a picture of its own, then every pixel turned to the disabled text colour,
    // kept no brighter than it: the words stay as they are, the emoji turns the same grey.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, so the caption stays sharp: a 100 by 30 button at a ratio of 1.5
    // gets 150 by 45.
    QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter on_picture(&picture);
        style()->drawControl(QStyle::CE_PushButtonLabel, &caption, &on_picture, this);
    }
    const QColor dim(DISABLED_TEXT_COLOR);
    // At least 1, so a black text colour does not divide by zero.
    const double dim_light = std::max(1, qGray(dim.rgb()));
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // Back to plain colour first, or the half transparent edges of letters would count as
            // darker than they are.
            const QRgb straight = qUnpremultiply(pixel);
            // With a disabled colour of grey 100, a pixel of grey 200 is capped at 1.0 and becomes
            // that colour; one of grey 50 gets half of it. The alpha stays.
            const double light = std::min(1.0, qGray(straight) / dim_light);
            line[x] = qPremultiply(qRgba(int(dim.red() * light), int(dim.green() * light),
                                         int(dim.blue() * light), alpha));
        }
    }
    painter.drawImage(QPointF(0, 0), picture);
}

} // namespace reelsift
