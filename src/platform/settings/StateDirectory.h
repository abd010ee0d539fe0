#pragma once

#include <QString>

namespace kestrivane::platform {

// The directory that holds this system's local state: KESTRIVANE_HOME when it is set and not
// empty, else "kestrivane-authenticator" under the XDG config directory. Not created here.
QString stateDirectory();

} // namespace kestrivane::platform
