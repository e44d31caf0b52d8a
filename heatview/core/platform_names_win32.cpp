#include "core/main_form_logic.h"

namespace heatview {

const char* const DefaultPortName = "COM1";
const char* const FolderSeparators = "\\/";

}  // namespace heatview
