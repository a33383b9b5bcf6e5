/*
 * Thin wrappers over platform::Registry; the Root argument is accepted but not passed on, so every
 * call works on the sub key and value name alone.
 */
#include "settings/modRegistery.h"
#include "platform/Registry.h"

namespace modRegistery {

bool SetKeyValue(Root, const QString &subKey, const QString &valueName, const QString &text)
{
    return platform::Registry::SetValue(subKey, valueName, text);
}

QVariant GetKeyValue(Root, const QString &subKey, const QString &valueName)
{
    return platform::Registry::GetValue(subKey, valueName);
}

void DeleteKeyValue(Root, const QString &subKey, const QString &valueName)
{
    platform::Registry::DeleteValue(subKey, valueName);
}

} // namespace modRegistery
