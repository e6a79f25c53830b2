// What assistive technology reads of the results table: a table of rows and columns under a
// row of column headers, with its cells' texts, the selected rows and the current cell, as a
// screen reader reads any table view.
#pragma once

namespace reelsift {

// Makes QAccessible describe every ResultsTable through the interfaces below; called once,
// before the first table is shown (more calls do nothing).
void install_results_table_accessibility();

} // namespace reelsift
