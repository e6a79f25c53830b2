// The time a scan has left, from the bytes it has left and its recent speed.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace reelsift {

// The speed is an exponentially weighted average of the speeds of the scan's progress reports
// (each measured over the interval since the one before), so one slow or fast interval, a
// burst of items or a pause of the disk, moves the estimate only a little.
class TimeLeftEstimate {
public:
    // The weight of the newest report in the average.
    static constexpr double kNewWeight = 0.15;

    void reset() { *this = TimeLeftEstimate(); }
    // A progress report: the speed of its interval in MiB/s and the bytes still to be read.
    void add(double speed_mbps, std::uint64_t bytes_left);
    // Nothing before the first report with a speed.
    std::optional<double> seconds_left() const;
    std::optional<double> smoothed_mbps() const { return speed_; }

private:
    std::optional<double> speed_;
    std::uint64_t left_ = 0;
};

// "Tiempo restante: 1 h 12 min", "Tiempo restante: 4 min 05 s", "Tiempo restante: 9 s"; whole
// seconds rounded up, so the text reaches 0 only when the scan does.
QString time_left_text(double seconds);

} // namespace reelsift
