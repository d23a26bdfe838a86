// Calls delivered the way a page's calls travel: FakeApp::deliver, which takes the route every
// shell takes (shell_core::route_call, access check included), with the program's command table
// behind it.
#pragma once

#include "app/dispatch.h"
#include "support/fake_app.h"

namespace zelvora::test {

// Delivers the call to the command table through the route; true when the table took it (a name
// it does not hold is answered "Command <name> not found" by the route). The app keeps the
// table as its command handler afterwards.
inline bool deliver_to_commands(shell::FakeApp& app, shell::Invoke& call) {
    bool taken = false;
    app.set_command_handler([&taken](shell::App& a, shell::Invoke& c) { return taken = app::dispatch_command(a, c); });
    app.deliver(call);
    app.set_command_handler(app::dispatch_command);
    return taken;
}

}  // namespace zelvora::test
