/*
 * Fills in the constant record that makes the shared manager act as the pathiro edition, and
 * points edition at it, so code that logs before legacy_main sets the pointer already finds a
 * record. Members not named here keep the record's defaults.
 */
#include "cellular/legacy/legacy.h"

namespace legacy {

const char *const pathiro_usage[] = {
    "Usage: %s [-s [apn [user password auth]]] [-p pincode] [-f logfilename] ",
    "-s [apn [user password auth]] Set apn/user/password/auth get from your network provider",
    "-p pincode                    Verify sim card pin if sim card is locked",
    "-f logfilename                Save log message of this program to file",
    "Example 1: %s ",
    "Example 2: %s -s 3gnet ",
    "Example 3: %s -s 3gnet wanuser 2468 0 -p 2468 -f gobinet_log.txt",
    nullptr,
};

namespace {

// The closing nullptr marks the end, as no count is kept.
const char *const pathiro_vendors[] = {"05c6", "2c7c", "1e0e", nullptr};

}  // namespace

constexpr legacy_edition pathiro_edition = {
    .banner = "pathiro-CM Linux&Android_V1.0.1-20190805",
    .usage = pathiro_usage,
    .options = "spfilnv6",
    .vendors = pathiro_vendors,
    .wait_text = "Wait for pathiro modules connect",
    .not_found_text = "Cannot find qmichannel(%s) usbnet_adapter(%s) for pathiro modules",
};

const legacy_edition *edition = &pathiro_edition;

}  // namespace legacy
