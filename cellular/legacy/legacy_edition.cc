#include "cellular/legacy/legacy.h"

namespace legacy {

const char *const pathiro_usage[] = {
    "Usage: %s [-s [apn [user password auth]]] [-p pincode] [-f logfilename] ",
    "-s [apn [user password auth]] Set apn/user/password/auth get from your network provider",
    "-p pincode                    Verify sim card pin if sim card is locked",
    "-f logfilename                Save log message of this program to file",
    "Example 1: %s ",
    "Example 2: %s -s 3gnet ",
    "Example 3: %s -s 3gnet carl 1234 0 -p 1234 -f gobinet_log.txt",
    nullptr,
};

namespace {

const char *const pathiro_vendors[] = {"05c6", "2c7c", "1e0e", nullptr};

}  // namespace

const legacy_edition pathiro_edition = {
    "pathiro-CM Linux&Android_V1.0.1-20190805",
    pathiro_usage,
    "spfilnv6",
    true,
    pathiro_vendors,
    "net",
    "Wait for pathiro modules connect",
    "Cannot find qmichannel(%s) usbnet_adapter(%s) for pathiro modules",
    15000,
    5,
    45,
    true,
};

const legacy_edition *edition = &pathiro_edition;

}  // namespace legacy
