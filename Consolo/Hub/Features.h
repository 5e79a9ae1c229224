// The wiring of the console: the hub knows every feature and sets the hooks
// of the core (Core/Features.h). The executable calls InstallFeatures
// before it makes the application, and so does whoever runs the
// application in its own process; calling it again changes nothing.
#pragma once

namespace kzq::consolo {

// A login leads an administrator to the hub (AdminPage) and anyone else to
// the user's home page (UserPage); messaging sets its own hooks
// (InstallMessaging).
void InstallFeatures();

}  // namespace kzq::consolo
