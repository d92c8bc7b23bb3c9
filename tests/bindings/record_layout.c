/*
 * Prints the size of every host record and the offset of every member, one
 * "Record.member offset" line each, as the C headers lay them out for the
 * width this is compiled for. The Pascal and C# layout programs print the
 * same lines from their own declarations; the bindings test compares them.
 */
#include <stddef.h>
#include <stdio.h>

#include "kc/protocol.h"

#define SIZE(type) printf(#type ".size %u\n", (unsigned)sizeof(type))
#define AT(type, member) printf(#type "." #member " %u\n", (unsigned)offsetof(type, member))

int main(void) {
    SIZE(HostDatabaseLock);
    SIZE(HostDatabase);
    AT(HostDatabase, reserved0);
    AT(HostDatabase, lock);
    AT(HostDatabase, busyCount);
    AT(HostDatabase, context);
    AT(HostDatabase, reserved1);
    AT(HostDatabase, readProtocolIdentity);
    AT(HostDatabase, reserved2);
    AT(HostDatabase, beginParameters);
    AT(HostDatabase, nextParameter);
    AT(HostDatabase, readParameter);
    AT(HostDatabase, reserved3);
    AT(HostDatabase, fetchRequest);
    AT(HostDatabase, releaseRequest);
    AT(HostDatabase, completeRequest);
    AT(HostDatabase, failRequest);
    AT(HostDatabase, checkDatabase);
    AT(HostDatabase, reserved4);
    AT(HostDatabase, describeRequest);
    SIZE(KeyTime);
    AT(KeyTime, tm_sec);
    AT(KeyTime, tm_min);
    AT(KeyTime, tm_hour);
    AT(KeyTime, tm_mday);
    AT(KeyTime, tm_mon);
    AT(KeyTime, tm_year);
    AT(KeyTime, tm_wday);
    AT(KeyTime, tm_yday);
    AT(KeyTime, tm_isdst);
    SIZE(KeyOption);
    AT(KeyOption, reserved0);
    AT(KeyOption, number);
    AT(KeyOption, selected);
    SIZE(KeyOptionNode);
    AT(KeyOptionNode, option);
    AT(KeyOptionNode, previous);
    AT(KeyOptionNode, next);
    SIZE(KeyRequest);
    AT(KeyRequest, reserved0);
    AT(KeyRequest, reserved1);
    AT(KeyRequest, requestType);
    AT(KeyRequest, typeCode);
    AT(KeyRequest, reserved2);
    AT(KeyRequest, reserved3);
    AT(KeyRequest, arrival);
    AT(KeyRequest, departure);
    AT(KeyRequest, keyCount);
    AT(KeyRequest, roomNumber);
    AT(KeyRequest, reserved4);
    AT(KeyRequest, answerValue);
    AT(KeyRequest, reserved5);
    AT(KeyRequest, reserved6);
    AT(KeyRequest, reserved7);
    AT(KeyRequest, options);
    return 0;
}
