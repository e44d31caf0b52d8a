#include "core/main_form_logic.h"

namespace heatview {

const char* const DefaultPortName = "/dev/ttyS0";
const char* const FolderSeparators = "/";

}  // namespace heatview
