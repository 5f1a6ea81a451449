#pragma once
// The application's icon for every window, drawn from app/icons/mardevin.svg at the sizes
// the desktops ask for (scripts/make-icons.sh) and built into the program as Qt resources.
// UI thread only, after QApplication exists.

#include <QIcon>

namespace mardevin {

QIcon application_icon();

}  // namespace mardevin
