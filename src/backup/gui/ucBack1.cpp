#include "backup/gui/ucBack1.h"

namespace mailstow::backup {

ucBack1::ucBack1(cProcessItem&, Prompter&, QWidget* parent) : QWidget(parent) {
    setObjectName("ucBack1");
}

} // namespace mailstow::backup
