/* A second-kind middleware that lacks six of its seven entry points: the
 * adapter must refuse it as a whole. */
#include "device/she/SheApi.h"

ZSHE_API ZSHE_RV ZSHE_OpenSession(ZSHE_SESSION* session, int32_t kind, const char* device, const char* pin,
                                  int32_t timeout, int32_t certKind, const char* certDevice, const char* certPin)
{
    (void)kind;
    (void)device;
    (void)pin;
    (void)timeout;
    (void)certKind;
    (void)certDevice;
    (void)certPin;
    if (session)
        *session = (ZSHE_SESSION)1;
    return ZSHE_OK;
}
