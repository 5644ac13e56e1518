#include "ui/program_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icon sits in the static library; this keeps the linker from dropping it.
static void LoadProgramIcon() {
    Q_INIT_RESOURCE(icon);
}

namespace mailstow {

QIcon ProgramIcon() {
    LoadProgramIcon();
    QSvgRenderer svg(QString(":/icon/mailstow.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace mailstow
