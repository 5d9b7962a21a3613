// A room command as another member sends it: any bytes must give a command or a clean refusal,
// and so must the member parameter inside it, read nested or on its own.
#include <QByteArray>
#include <QString>

#include "CmdParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    ReceivedCommand command;
    ActionParem member;
    if (ParseCommand(bytes, &command) && ReadActionParam(command.param, &member))
        (void)UserIdText(member.userId);
    if (ReadActionParam(QString::fromUtf8(bytes), &member))
        (void)UserIdText(member.userId);
    return 0;
}
