#include "app/setup.h"

namespace zelvora {

Status setup_app(shell::App&) { return {}; }

}  // namespace zelvora
