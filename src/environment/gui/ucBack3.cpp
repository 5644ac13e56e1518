#include "environment/gui/ucBack3.h"

namespace mailstow {

ucBack3::ucBack3(Prompter&, QWidget* parent) : QWidget(parent) {
    setObjectName("ucBack3");
}

} // namespace mailstow
