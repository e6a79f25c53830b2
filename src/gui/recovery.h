// Writing the selected items out as files from the window: the folder choice, the copy with a
// small progress window, the error box, the purchase page and the completion dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "carver/model/item_records.h"

class QDialog;
class QWidget;

namespace reelsift {

class Prompts;

// Runs the recovery of `work_list` (the selected rows' records, in table order) for the
// window `window`: asks for the folder, copies each item, then opens the purchase page and
// shows the completion dialog; or shows the error box when a copy fails. Runs on the
// interface thread and returns when the copies are done (the completion dialog stays open).
void recover_items(QWidget* window, Prompts& prompts,
                   const std::vector<CarvedItemRecord>& work_list);
// The same for a work list of `count` records that `record_at(i)` makes in turn; `total_asked`
// is the sum of their `size_bytes`.
void recover_items(QWidget* window, Prompts& prompts, std::size_t count,
                   const std::function<CarvedItemRecord(std::size_t)>& record_at,
                   std::uint64_t total_asked);

// Builds and shows the completion dialog (modal, owned by `window`) and returns it at once.
// `incomplete` names the files whose source had unreadable sectors (written as zeros).
QDialog* show_success_conversion_popup(QWidget* window, Prompts& prompts,
                                       std::uint64_t recovered_count, std::uint64_t written_bytes,
                                       const QString& dest_dir, const QStringList& incomplete = {});

} // namespace reelsift
