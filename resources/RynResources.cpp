/*
 * Registers the resources and translations bundles with Qt's resource system.
 */
#include "RynResources.h"

#include <QtGlobal>

void rynInitResources()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(translations);
}
