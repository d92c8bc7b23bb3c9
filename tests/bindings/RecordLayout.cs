// Prints the size of every host record and the offset of every member as
// bindings/csharp/KcProtocol.cs declares them (laid out by the runtime of this
// process's width), one "Record.member offset" line each, in the format of
// record_layout.c (the C headers' layout): the bindings test compares them.
using System;
using Kc;

static unsafe class RecordLayout
{
    static void Line(string name, long value)
    {
        Console.WriteLine(name + " " + value);
    }

    static void Main()
    {
        HostDatabase db;
        KeyTime time;
        KeyOption option;
        KeyOptionNode node;
        KeyRequest request;
            Line("HostDatabaseLock.size", sizeof(HostDatabaseLock));
            Line("HostDatabase.size", sizeof(HostDatabase));
            Line("HostDatabase.reserved0", (byte*)&db.reserved0 - (byte*)&db);
            Line("HostDatabase.lock", (byte*)&db.lock_ - (byte*)&db);
            Line("HostDatabase.busyCount", (byte*)&db.busyCount - (byte*)&db);
            Line("HostDatabase.context", (byte*)&db.context - (byte*)&db);
            Line("HostDatabase.reserved1", (byte*)&db.reserved1_0 - (byte*)&db);
            Line("HostDatabase.readProtocolIdentity", (byte*)&db.readProtocolIdentity - (byte*)&db);
            Line("HostDatabase.reserved2", (byte*)&db.reserved2_0 - (byte*)&db);
            Line("HostDatabase.beginParameters", (byte*)&db.beginParameters - (byte*)&db);
            Line("HostDatabase.nextParameter", (byte*)&db.nextParameter - (byte*)&db);
            Line("HostDatabase.readParameter", (byte*)&db.readParameter - (byte*)&db);
            Line("HostDatabase.reserved3", (byte*)&db.reserved3 - (byte*)&db);
            Line("HostDatabase.fetchRequest", (byte*)&db.fetchRequest - (byte*)&db);
            Line("HostDatabase.releaseRequest", (byte*)&db.releaseRequest - (byte*)&db);
            Line("HostDatabase.completeRequest", (byte*)&db.completeRequest - (byte*)&db);
            Line("HostDatabase.failRequest", (byte*)&db.failRequest - (byte*)&db);
            Line("HostDatabase.checkDatabase", (byte*)&db.checkDatabase - (byte*)&db);
            Line("HostDatabase.reserved4", (byte*)&db.reserved4_0 - (byte*)&db);
            Line("HostDatabase.describeRequest", (byte*)&db.describeRequest - (byte*)&db);
            Line("KeyTime.size", sizeof(KeyTime));
            Line("KeyTime.tm_sec", (byte*)&time.tm_sec - (byte*)&time);
            Line("KeyTime.tm_min", (byte*)&time.tm_min - (byte*)&time);
            Line("KeyTime.tm_hour", (byte*)&time.tm_hour - (byte*)&time);
            Line("KeyTime.tm_mday", (byte*)&time.tm_mday - (byte*)&time);
            Line("KeyTime.tm_mon", (byte*)&time.tm_mon - (byte*)&time);
            Line("KeyTime.tm_year", (byte*)&time.tm_year - (byte*)&time);
            Line("KeyTime.tm_wday", (byte*)&time.tm_wday - (byte*)&time);
            Line("KeyTime.tm_yday", (byte*)&time.tm_yday - (byte*)&time);
            Line("KeyTime.tm_isdst", (byte*)&time.tm_isdst - (byte*)&time);
            Line("KeyOption.size", sizeof(KeyOption));
            Line("KeyOption.reserved0", (byte*)&option.reserved0 - (byte*)&option);
            Line("KeyOption.number", (byte*)option.number - (byte*)&option);
            Line("KeyOption.selected", (byte*)&option.selected - (byte*)&option);
            Line("KeyOptionNode.size", sizeof(KeyOptionNode));
            Line("KeyOptionNode.option", (byte*)&node.option - (byte*)&node);
            Line("KeyOptionNode.previous", (byte*)&node.previous - (byte*)&node);
            Line("KeyOptionNode.next", (byte*)&node.next - (byte*)&node);
            Line("KeyRequest.size", sizeof(KeyRequest));
            Line("KeyRequest.reserved0", (byte*)&request.reserved0 - (byte*)&request);
            Line("KeyRequest.reserved1", (byte*)request.reserved1 - (byte*)&request);
            Line("KeyRequest.requestType", (byte*)request.requestType - (byte*)&request);
            Line("KeyRequest.typeCode", (byte*)&request.typeCode - (byte*)&request);
            Line("KeyRequest.reserved2", (byte*)request.reserved2 - (byte*)&request);
            Line("KeyRequest.reserved3", (byte*)request.reserved3 - (byte*)&request);
            Line("KeyRequest.arrival", (byte*)&request.arrival - (byte*)&request);
            Line("KeyRequest.departure", (byte*)&request.departure - (byte*)&request);
            Line("KeyRequest.keyCount", (byte*)request.keyCount - (byte*)&request);
            Line("KeyRequest.roomNumber", (byte*)request.roomNumber - (byte*)&request);
            Line("KeyRequest.reserved4", (byte*)request.reserved4 - (byte*)&request);
            Line("KeyRequest.answerValue", (byte*)request.answerValue - (byte*)&request);
            Line("KeyRequest.reserved5", (byte*)request.reserved5 - (byte*)&request);
            Line("KeyRequest.reserved6", (byte*)request.reserved6 - (byte*)&request);
            Line("KeyRequest.reserved7", (byte*)request.reserved7 - (byte*)&request);
            Line("KeyRequest.options", (byte*)&request.options - (byte*)&request);
    }
}
