#include "time_left.h"

#include <algorithm>
#include <cmath>

namespace reelsift {

void TimeLeftEstimate::add(double speed_mbps, std::uint64_t bytes_left) {
    left_ = bytes_left;
    if (!(speed_mbps > 0.0) || !std::isfinite(speed_mbps))
        return; // an interval that read nothing says nothing about the speed
    speed_ = speed_ ? kNewWeight * speed_mbps + (1.0 - kNewWeight) * *speed_ : speed_mbps;
}

std::optional<double> TimeLeftEstimate::seconds_left() const {
    if (!speed_)
        return std::nullopt;
    return static_cast<double>(left_) / (*speed_ * 1048576.0);
}

QString time_left_text(double seconds) {
    // Beyond any real scan (a speed of a few bytes a second): shown in hours all the same.
    const double capped = std::min(std::max(0.0, std::ceil(seconds)), 1e9);
    const auto total = static_cast<long long>(capped);
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long secs = total % 60;
    QString text;
    if (hours > 0)
        text = QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
    else if (minutes > 0)
        text = QStringLiteral("%1 min %2 s").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    else
        text = QStringLiteral("%1 s").arg(secs);
    return QStringLiteral("Tiempo restante: ") + text;
}

} // namespace reelsift
