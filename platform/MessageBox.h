#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace platform {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

// Every message box of the program goes through here, so that tests can
// answer them instead of a person.
MsgResult ShowMessage(QWidget *parent, MsgIcon icon, const QString &caption,
                      const QString &text, MsgButtons buttons = MsgButtons::Ok);

using MessageHandler = std::function<MsgResult(MsgIcon, const QString &caption,
                                               const QString &text, MsgButtons)>;
// Returns the previous handler; an empty handler restores the real dialogs.
MessageHandler SetMessageHandler(MessageHandler handler);

} // namespace platform
