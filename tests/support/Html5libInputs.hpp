#pragma once

#include <string>
#include <vector>

namespace test_support {

/// The "#data" texts of every html5lib tree-construction file in the shared folder and of the
/// project's own cases in the same format (tests/cases/html), files in name order: hostile and
/// broken markup that exercises every repair of the tree builder.
std::vector<std::string> loadHtml5libTreeInputs();

}  // namespace test_support
