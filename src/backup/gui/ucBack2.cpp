#include "backup/gui/ucBack2.h"

namespace mailstow::backup {

ucBack2::ucBack2(Prompter&, QWidget* parent) : QWidget(parent) {
    setObjectName("ucBack2");
}

} // namespace mailstow::backup
