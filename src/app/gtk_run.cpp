// Start-up on the GTK shell. (Being built.)
#include "app/mod.h"

namespace zelvora {

void run(int, char**) {}

}  // namespace zelvora
