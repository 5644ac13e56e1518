#include "util/Prompter.h"

namespace mailstow {

Answer SilentPrompter::MessageBox(const std::string&, Buttons buttons, Icon, const std::string&,
                                  DefaultButton) {
    switch (buttons) {
    case Buttons::OK:
    case Buttons::OKCancel:
        return Answer::OK;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        return Answer::Yes;
    case Buttons::RetryCancel:
        return Answer::Retry;
    }
    return Answer::OK;
}

} // namespace mailstow
