/*
 * Routes every message box either to a handler installed with SetMessageHandler or to a modal
 * QMessageBox, and maps the box's answer onto MsgResult.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>

namespace platform {

namespace {
// A function-local static exists from its first use on, whatever the order of static
// initialization; it stays empty until a handler is set.
MessageHandler &handlerSlot()
{
    static MessageHandler handler;
    return handler;
}
} // namespace

MessageHandler SetMessageHandler(MessageHandler handler)
{
    // The old handler is moved out before the new one goes in, so a caller can restore it later by
    // passing it back.
    MessageHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

MsgResult ShowMessage(QWidget *parent, MsgIcon icon, const QString &caption,
                      const QString &text, MsgButtons buttons)
{
    if (handlerSlot())
        return handlerSlot()(icon, caption, text, buttons);

    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case MsgIcon::Information: qicon = QMessageBox::Information; break;
    case MsgIcon::Warning: qicon = QMessageBox::Warning; break;
    case MsgIcon::Error: qicon = QMessageBox::Critical; break;
    case MsgIcon::Question: qicon = QMessageBox::Question; break;
    case MsgIcon::None: break;
    }
    // An empty title would be filled with the application name by the
    // window system layer; one blank shows as an empty caption.
    QMessageBox box(qicon, caption.isEmpty() ? QStringLiteral(" ") : caption, text,
                    buttons == MsgButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                 : QMessageBox::Ok,
                    parent);
    // exec blocks until the user answers or closes the box.
    const int r = box.exec();
    // With only an Ok button the result is Ok, even when the box was closed without pressing it.
    if (buttons == MsgButtons::Ok)
        return MsgResult::Ok;
    // In Yes/No mode anything but Yes, a closed window included, counts as No.
    return r == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
}

} // namespace platform
