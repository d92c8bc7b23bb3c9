// SampleHost.cs: a complete host of the keycard protocol module in C#, the
// counterpart of samples/host/sample_host.c.
//
// It fills one HostDatabase record, registers it, starts the protocol,
// hands out four key requests (KRN, KRD, KRO, KD), prints how each one ended,
// and stops. While it waits, it has the garbage collector run again and
// again: the operations' delegates must survive it. On the way it checks
// what a host may rely on: the request operations come on the module's
// thread, with busyCount raised; the copy completeRequest receives carries
// the host's number and the right type code; releaseRequest comes exactly
// once per request. Its last line is "all checks passed" when all held.
//
//   SampleHost.exe [PORT [SERVER [COMM_DLL]]]
//       defaults: 4001, 127.0.0.1, kc_comm_tcp.dll (kc_comm_tcp.so on Linux)
//
// Build, from the package's top folder, for the width of the DLLs beside it
// (/platform:x86 with x86\, /platform:x64 with x64\; never anycpu):
//   csc /unsafe /platform:x64 /out:x64\SampleHost.exe bindings\csharp\KcProtocol.cs samples\csharp\SampleHost.cs
// Try it against the simulator: kc_simulator.exe --port 4001 --error-every 4,
// then SampleHost.exe 4001 (the fourth request, the KD, gets the error).
using System;
using System.Threading;
using Kc;

unsafe sealed class SampleHost
{
    const int RequestCount = 4;
    static readonly long[] TypeCodes = { KcProtocol.TypeCodeKRN, KcProtocol.TypeCodeKRD, KcProtocol.TypeCodeKRO, KcProtocol.TypeCodeKD };

    // One request in unmanaged memory: the record the module reads, with its
    // option list, unmoved from fetchRequest until releaseRequest.
    struct RequestBlock
    {
        public KeyRequest record;
        public KeyOption option0, option1;
        public KeyOptionNode node0, node1;
    }

    sealed class Queued
    {
        public RequestBlock* block;
        public string type, room;
        public bool handedOut, finished, completed, failed;
        public int releases;
        public string outcome = "";
    }

    readonly string[,] parameters;
    int nextParameter;
    readonly Queued[] requests = new Queued[RequestCount];
    readonly DatabaseRecord database;
    readonly int mainThread = Thread.CurrentThread.ManagedThreadId;
    int finishedCount;
    // What the checks found, written by the operations under the lock.
    int requestCalls, callsOnMainThread, callsNotBusy, wrongCopies, unknownRecords, exceptions;

    SampleHost(string port, string server, string commModule)
    {
        parameters = new string[,] {
            { "COMM DLL", commModule }, { "TCP/IP SERVER", server }, { "TCP/IP PORT", port },
            { "TIMEOUT", "10" },     // seconds to wait for the answer to a KD
            { "TIMEOUT KR", "30" },  // ... to a KRN, KRD or KRO: the card is being made
            { "TIMEOUT INIT", "5" }, // ... for each record of the link start
            { "RETRY", "3" },        // resends before a request is given up
            { "FREQ", "100" },       // pause before asking for a request: 100 / 10 ms
        };
        requests[0] = Queue(1, "KRN", "101", "2", "1", "3"); // new guest: two keys, options 1 and 3
        requests[1] = Queue(2, "KRD", "102", "1");           // a duplicate key
        requests[2] = Queue(3, "KRO", "103", "1");           // a key for one more guest
        requests[3] = Queue(4, "KD", "101", "2");            // check-out: cancel room 101

        // The delegates are kept by the DatabaseRecord for as long as it lives.
        database = new DatabaseRecord((UIntPtr)1);
        database.ReadProtocolIdentity = ReadProtocolIdentity;
        database.BeginParameters = BeginParameters;
        database.NextParameter = NextParameter;
        database.ReadParameter = ReadParameter;
        database.CheckDatabase = CheckDatabase;
        database.FetchRequest = FetchRequest;
        database.DescribeRequest = DescribeRequest;
        database.CompleteRequest = CompleteRequest;
        database.FailRequest = FailRequest;
        database.ReleaseRequest = ReleaseRequest;
    }

    static Queued Queue(int number, string type, string room, string keys, params string[] options)
    {
        var q = new Queued { type = type, room = room };
        q.block = (RequestBlock*)Memory.AllocZeroed(sizeof(RequestBlock));
        KeyRequest* r = &q.block->record;
        r->reserved0 = (ulong)number; // the host's own number, copied into the module's copy
        KcText.Set(r->requestType, 128, type);
        KcText.Set(r->roomNumber, 128, room);
        KcText.Set(r->keyCount, 2, keys);
        SetDate(&r->arrival, 2024, 12, 19, 0, 0);
        SetDate(&r->departure, 2024, 12, 21, 11, 0);
        KeyOption* option = &q.block->option0;
        KeyOptionNode* node = &q.block->node0;
        for (int i = 0; i < options.Length && i < 2; ++i)
        {
            KcText.Set(option[i].number, 128, options[i]);
            option[i].selected = 1;
            node[i].option = &option[i];
            node[i].previous = i > 0 ? &node[i - 1] : null;
            if (i > 0) node[i - 1].next = &node[i];
            else r->options = &node[0];
        }
        return q;
    }

    static void SetDate(KeyTime* t, int year, int month, int day, int hour, int minute)
    {
        *t = new KeyTime { tm_year = year - 1900, tm_mon = month - 1, tm_mday = day, tm_hour = hour, tm_min = minute };
    }

    // ---- Parameters: protoStart reads them twice, on the caller's thread ----

    int BeginParameters(UIntPtr context, uint idLow, uint idHigh)
    {
        nextParameter = 0;
        return 0;
    }

    int NextParameter(UIntPtr context, uint idLow, uint idHigh, byte* name, int nameSize, byte* value, int valueSize)
    {
        if (nextParameter >= parameters.GetLength(0)) return 1; // no more
        KcText.Set(name, nameSize, parameters[nextParameter, 0]);
        KcText.Set(value, valueSize, parameters[nextParameter, 1]);
        ++nextParameter;
        return 0;
    }

    int ReadProtocolIdentity(UIntPtr context, uint idLow, uint idHigh, byte* buffer, int size)
    {
        KcText.Set(buffer, size, "sample keycard link");
        return 0;
    }

    int ReadParameter(UIntPtr context, uint idLow, uint idHigh, byte* name, byte* value, int size)
    {
        string wanted = KcText.Get(name, 2048);
        for (int i = 0; i < parameters.GetLength(0); ++i)
        {
            if (string.Equals(parameters[i, 0], wanted, StringComparison.OrdinalIgnoreCase))
            {
                KcText.Set(value, size, parameters[i, 1]);
                return 0;
            }
        }
        KcText.Set(value, size, "");
        return -1;
    }

    // ---- Key requests: on the module's thread, with the lock held ----------
    // No exception may leave an operation into the module: each catches all.

    void NoteRequestCall()
    {
        ++requestCalls;
        if (Thread.CurrentThread.ManagedThreadId == mainThread) ++callsOnMainThread;
        if (Thread.VolatileRead(ref database.Record->busyCount) <= 0) ++callsNotBusy;
    }

    Queued QueuedOf(KeyRequest* request)
    {
        foreach (Queued q in requests)
            if (&q.block->record == request) return q;
        ++unknownRecords;
        return null;
    }

    int CheckDatabase(UIntPtr context)
    {
        NoteRequestCall();
        return 1; // requests may be fetched now
    }

    KeyRequest* FetchRequest(UIntPtr context, uint idLow, uint idHigh)
    {
        try
        {
            NoteRequestCall();
            foreach (Queued q in requests)
            {
                if (q.finished || q.handedOut) continue;
                q.handedOut = true;
                return &q.block->record;
            }
        }
        catch (Exception) { ++exceptions; }
        return null;
    }

    byte* DescribeRequest(UIntPtr context, uint idLow, uint idHigh, KeyRequest* request, byte* buffer)
    {
        try
        {
            NoteRequestCall();
            KcText.Set(buffer, KcProtocol.DescribeBufferSize,
                       KcText.Get(request->requestType, 129) + " room " + KcText.Get(request->roomNumber, 129));
            return buffer;
        }
        catch (Exception) { ++exceptions; return null; }
    }

    // copy is the module's copy, valid during this call only; the host finds
    // its request by the number it keeps in reserved0.
    int CompleteRequest(UIntPtr context, uint idLow, uint idHigh, KeyRequest* copy)
    {
        try
        {
            NoteRequestCall();
            if (copy->reserved0 < 1 || copy->reserved0 > RequestCount) { ++wrongCopies; return -1; }
            int index = (int)copy->reserved0 - 1;
            Queued q = requests[index];
            if (copy == &q.block->record || copy->typeCode != TypeCodes[index] ||
                KcText.Get(copy->roomNumber, 129) != q.room)
                ++wrongCopies;
            q.completed = true;
            // A KD answered with an error gets failRequest, then completeRequest: the failure stands.
            if (!q.failed) q.outcome = KcText.Get(copy->answerValue, 129);
            return 0;
        }
        catch (Exception) { ++exceptions; return -1; }
    }

    // text says why, in code page 1250; code is always 0.
    int FailRequest(UIntPtr context, uint idLow, uint idHigh, KeyRequest* request, int code, byte* text)
    {
        try
        {
            NoteRequestCall();
            Queued q = QueuedOf(request);
            if (q == null) return -1;
            q.failed = true;
            q.outcome = KcText.Get(text, 4096);
            return 0;
        }
        catch (Exception) { ++exceptions; return -1; }
    }

    // Last and exactly once per fetched request; alone when the protocol
    // stopped while the request waited: then it is offered again.
    int ReleaseRequest(UIntPtr context, KeyRequest* request)
    {
        try
        {
            NoteRequestCall();
            Queued q = QueuedOf(request);
            if (q == null) return -1;
            q.handedOut = false;
            ++q.releases;
            if (!q.failed && !q.completed) return 0;
            q.finished = true;
            ++finishedCount;
            return 0;
        }
        catch (Exception) { ++exceptions; return -1; }
    }

    // ---- main ----------------------------------------------------------------

    int problems;

    void Check(bool holds, string what)
    {
        if (holds) return;
        Console.WriteLine("CHECK FAILED: " + what);
        ++problems;
    }

    int Run(string server, string port)
    {
        IntPtr instance = KcProtocol.protoCreate();
        if (instance == IntPtr.Zero) { Console.WriteLine("protoCreate failed: out of memory"); return 1; }
        // Database 0 configures the connection; DatabaseId 1 as two halves.
        if (KcProtocol.protoAddDatabase(instance, database.Record, 1, 0) != 0)
        {
            Console.WriteLine("protoAddDatabase failed");
            return 1;
        }
        Check(KcProtocol.protoGetDb(instance, 1, 0) == database.Record, "protoGetDb finds the database");
        Check(KcProtocol.protoCheck(instance, database.Record, 1, 0) == 0, "protoCheck: same settings as database 0");
        if (KcProtocol.protoStart(instance, 1, 0, UIntPtr.Zero) != 0)
        {
            Console.WriteLine("protoStart failed: see the event log beside this program");
            KcProtocol.protoDelete(instance);
            return 1;
        }
        Check(KcProtocol.protoIsRunning(instance) == 1, "protoIsRunning after protoStart");
        Console.WriteLine("protocol started, keycard system " + server + ":" + port);

        // The module works on its own thread; the host watches its counter
        // under the database's lock. Meanwhile a thread of its own has the
        // collector run again and again, while the module calls the delegates.
        int finished = 0;
        int collections = 0;
        int collecting = 1;
        var collector = new Thread(() => {
            while (Thread.VolatileRead(ref collecting) == 1) {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Interlocked.Increment(ref collections);
                Thread.Sleep(1);
            }
        });
        collector.Start();
        for (int waitedMs = 0; finished < RequestCount && waitedMs < 60000; waitedMs += 50)
        {
            Thread.Sleep(50);
            database.Enter();
            finished = finishedCount;
            database.Leave();
        }
        Thread.VolatileWrite(ref collecting, 0);
        collector.Join();
        KcProtocol.protoStop(instance);
        Check(KcProtocol.protoIsRunning(instance) == 0, "protoIsRunning after protoStop");
        KcProtocol.protoDelete(instance);

        foreach (Queued q in requests)
        {
            if (!q.finished) continue;
            Console.WriteLine(q.failed ? q.type + " room " + q.room + ": failed: " + q.outcome
                                       : q.type + " room " + q.room + ": completed, answer value " + q.outcome);
            Check(q.releases == 1, "request " + q.type + " " + q.room + " released " + q.releases + " times");
        }
        Check(sizeof(HostDatabase) == (IntPtr.Size == 8 ? (Environment.OSVersion.Platform == PlatformID.Win32NT ? 232 : 256) : 120),
              "HostDatabase has its width's size");
        Check(sizeof(KeyRequest) == 1280, "KeyRequest is 1280 bytes");
        Check(requestCalls > 0, "the module called the request operations");
        Check(callsOnMainThread == 0, callsOnMainThread + " request operations came on the main thread");
        Check(callsNotBusy == 0, callsNotBusy + " request operations came with busyCount not raised");
        Check(wrongCopies == 0, wrongCopies + " completeRequest copies were not as expected");
        Check(unknownRecords == 0, unknownRecords + " operations were given a record this host never handed out");
        Check(exceptions == 0, exceptions + " operations caught an exception");
        Check(database.Record->busyCount == 0, "busyCount is 0 after the stop");
        Console.WriteLine("protocol stopped: " + finished + " of " + RequestCount + " requests finished, "
                          + collections + " garbage collections meanwhile");
        Check(finished == RequestCount, "every request finished");
        Check(collections > 0, "the collector ran while the module called the operations");
        // Only now, after protoDelete, may the record and its delegates go.
        database.Dispose();
        if (problems > 0) { Console.WriteLine(problems + " checks failed"); return 1; }
        Console.WriteLine("all checks passed");
        return 0;
    }

    static int Main(string[] args)
    {
        bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        string port = args.Length > 0 ? args[0] : "4001";
        string server = args.Length > 1 ? args[1] : "127.0.0.1";
        string commModule = args.Length > 2 ? args[2] : (windows ? "kc_comm_tcp.dll" : "kc_comm_tcp.so");
        return new SampleHost(port, server, commModule).Run(server, port);
    }
}
