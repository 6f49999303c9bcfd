#include "frame/process_setup.h"

namespace frame {

void prepare_process() {}

} // namespace frame
