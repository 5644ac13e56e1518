#pragma once

#include <QIcon>

namespace mailstow {

// The program's icon, drawn from its own artwork at the sizes task bars and title
// bars ask for; it needs no icon theme and no image plug-in.
QIcon ProgramIcon();

} // namespace mailstow
