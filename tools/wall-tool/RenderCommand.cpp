#include "Commands.hpp"

#include <ostream>

namespace wall_tool {

int runRender(std::istream&, std::ostream&, std::ostream& err) {
  err << "wall-tool: this command is not built yet\n";
  return 2;
}

}  // namespace wall_tool
