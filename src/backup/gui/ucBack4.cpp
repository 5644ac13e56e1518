#include "backup/gui/ucBack4.h"

namespace mailstow::backup {

ucBack4::ucBack4(cProcessItem&, Prompter&, QWidget* parent) : QWidget(parent) {
    setObjectName("ucBack4");
}

} // namespace mailstow::backup
