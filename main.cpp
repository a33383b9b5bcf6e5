/*
 * Creates the application object; StartInitial::Main's result becomes the process exit code.
 */
#include "shell/StartInitial.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return StartInitial::Main(app);
}
