// Lumbrel, the updater: Lumbrel <caller window> <database id> <organisation code> <company name>.
// Quorlan starts it about a second after its own start. Without anything to update it ends without
// showing a window; otherwise its window lists the files and waits for "开始升级" or "关闭".

#include "unitLumbrel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // every end goes through the window's close
    TFrmLumbrel form(QApplication::arguments().mid(1));
    if (!form.FormCreate())
        return 0;
    form.show();
    return QApplication::exec();
}
