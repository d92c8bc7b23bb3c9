// KcProtocol.cs: the keycard protocol module for C# (.NET Framework 4.0 and
// later, .NET Core and .NET 5 and later, Mono). The same declarations as
// include/kc/protocol.h and host_database.h. Compile with /unsafe
// (<AllowUnsafeBlocks>true</AllowUnsafeBlocks>): the records live in
// unmanaged memory and are reached through pointers, exactly as the module
// lays them out.
//
// Rules a C# host must keep (the guide, "Hosts in Delphi and C#"):
// - The process's width decides which DLLs it loads: x86 needs the package's
//   x86 folder, x64 the x64 one. "Any CPU" runs as 64-bit on 64-bit Windows
//   (unless "Prefer 32-bit" is set): build for x86 or x64 explicitly.
// - The records (HostDatabase, and every KeyRequest with its options) must
//   not move while the module holds them: they are allocated here in
//   unmanaged memory (DatabaseRecord, Marshal.AllocHGlobal), never as
//   managed objects or on the stack.
// - Every operation is a delegate with the stdcall convention. The module
//   keeps only the function pointer: the delegate must stay alive for as long
//   as the database is registered, until protoDelete has returned.
//   DatabaseRecord holds them; keep the DatabaseRecord, and Dispose it only
//   after protoDelete.
// - The six request operations run on the module's own thread with the
//   database's lock held: a WinForms or WPF program must not touch its
//   controls there (BeginInvoke / Dispatcher.BeginInvoke), and takes the
//   same lock (DatabaseRecord.Enter/Leave) where its own threads read what
//   the operations write. An exception must never leave an operation: catch
//   everything inside it.
// - Never call protoStop or protoDelete from inside an operation or while
//   holding a registered database's lock.
// - Texts are zero-terminated bytes in code page 1250 (KcText). On .NET Core
//   and .NET 5+, register the code pages first:
//   Encoding.RegisterProvider(CodePagesEncodingProvider.Instance).
// - A 64-bit DatabaseId or ProtocolId travels as two uint halves, low first.
//
// Layouts: sequential, with the C header's padding spelled out where both
// widths have it; the pointer-sized members are IntPtr/UIntPtr, so one
// assembly fits both widths. Compiled with KC_POSIX defined, the lock has
// the Linux build's size (the test build against the native library).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kc
{
    /// <summary>The lock of a HostDatabase: a CRITICAL_SECTION on Windows
    /// (24 bytes in a 32-bit process, 40 in a 64-bit one).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct HostDatabaseLock
    {
#if KC_POSIX
        public fixed byte storage[64]; // a pthread mutex (the Linux build)
#else
        public IntPtr debugInfo;
        public int lockCount;
        public int recursionCount;
        public IntPtr owningThread;
        public IntPtr lockSemaphore;
        public UIntPtr spinCount;
#endif
    }

    /// <summary>The host's record of one database. context 0 means no
    /// operation may be called; an IntPtr.Zero slot means the operation is
    /// missing. The module raises busyCount for the length of each call and
    /// holds lock during it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct HostDatabase
    {
        public IntPtr reserved0;
        public HostDatabaseLock lock_;
        public int busyCount; // written by the module: read it with Thread.VolatileRead
        // 64-bit: 4 bytes of padding here, as in C (context is pointer-aligned).
        public UIntPtr context;
        public IntPtr reserved1_0, reserved1_1, reserved1_2, reserved1_3, reserved1_4;
        public IntPtr readProtocolIdentity;
        public IntPtr reserved2_0, reserved2_1;
        public IntPtr beginParameters;
        public IntPtr nextParameter;
        public IntPtr readParameter;
        public IntPtr reserved3;
        public IntPtr fetchRequest;
        public IntPtr releaseRequest;
        public IntPtr completeRequest;
        public IntPtr failRequest;
        public IntPtr checkDatabase;
        public IntPtr reserved4_0, reserved4_1, reserved4_2;
        public IntPtr describeRequest;
    }

    /// <summary>The C run time's broken-down calendar time.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct KeyTime
    {
        public int tm_sec;
        public int tm_min;
        public int tm_hour;
        public int tm_mday;
        public int tm_mon;  // 0 = January
        public int tm_year; // years since 1900
        public int tm_wday;
        public int tm_yday;
        public int tm_isdst;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, Size = 144)]
    public unsafe struct KeyOption
    {
        public ulong reserved0;
        public fixed byte number[129]; // option number as decimal text, 1 to 20
        public byte selected;          // 1 = chosen
        public fixed byte padding[6];
    }

    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct KeyOptionNode
    {
        public KeyOption* option; // null: the node carries no option
        public KeyOptionNode* previous;
        public KeyOptionNode* next;
    }

    /// <summary>1280 bytes in both widths; options is a pointer (in a 32-bit
    /// process followed by 4 bytes of padding, which Size adds).</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1, Size = 1280)]
    public unsafe struct KeyRequest
    {
        public ulong reserved0;               // the host's own; copied into the module's copy
        public fixed byte reserved1[129];
        public fixed byte requestType[129];   // "KRN", "KRD", "KRO" or "KD", any letter case
        public fixed byte padding0[6];
        public long typeCode;                 // written by the module in its copy: 61, 62, 63, 69
        public fixed byte reserved2[129];
        public fixed byte reserved3[129];
        public fixed byte padding1[2];
        public KeyTime arrival;
        public KeyTime departure;
        public fixed byte keyCount[3];        // 1 to 2 decimal digits
        public fixed byte roomNumber[129];
        public fixed byte reserved4[129];
        public fixed byte answerValue[129];   // in the module's copy: the answer's value
        public fixed byte reserved5[11];
        public fixed byte reserved6[129];
        public fixed byte reserved7[129];
        public fixed byte padding2[1];
        public KeyOptionNode* options;
    }

    // The ten operations: stdcall, the database's context first.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int ReadProtocolIdentityFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh,
                                                      byte* buffer, int size);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int BeginParametersFn(UIntPtr context, uint protocolIdLow, uint protocolIdHigh);
    /// <summary>0 = one parameter delivered into name/value; any other value = no more.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int NextParameterFn(UIntPtr context, uint protocolIdLow, uint protocolIdHigh,
                                               byte* name, int nameSize, byte* value, int valueSize);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int ReadParameterFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh,
                                               byte* name, byte* value, int size);
    /// <summary>The next pending request, or null when none is pending.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate KeyRequest* FetchRequestFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int ReleaseRequestFn(UIntPtr context, KeyRequest* request);
    /// <summary>Receives the module's copy of the request, valid for the call only.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int CompleteRequestFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh,
                                                 KeyRequest* copy);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate int FailRequestFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh,
                                             KeyRequest* request, int code, byte* text);
    /// <summary>Non-zero = requests may be fetched now; 0 = not now (asked again after 11 s).</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int CheckDatabaseFn(UIntPtr context);
    /// <summary>buffer has room for 1024 characters and the zero; returns a text or null.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public unsafe delegate byte* DescribeRequestFn(UIntPtr context, uint databaseIdLow, uint databaseIdHigh,
                                                   KeyRequest* request, byte* buffer);

    /// <summary>The nine exports (stdcall, plain names).</summary>
    public static unsafe class KcProtocol
    {
        // "kc_protocol" finds kc_protocol.dll on Windows and kc_protocol.so
        // on Linux (Mono, .NET).
        public const string Library = "kc_protocol";
        public const int DescribeBufferSize = 1024;
        public const int MaxDatabases = 32;
        public const long TypeCodeKRN = 61, TypeCodeKRD = 62, TypeCodeKRO = 63, TypeCodeKD = 69;

        /// <summary>A new instance, or IntPtr.Zero when no memory can be had.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr protoCreate();
        /// <summary>Stops a running instance first; IntPtr.Zero is ignored.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void protoDelete(IntPtr instance);
        /// <summary>0 registered, -1 the table already holds 32 databases.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int protoAddDatabase(IntPtr instance, HostDatabase* database, uint databaseIdLow,
                                                  uint databaseIdHigh);
        /// <summary>The database first registered under that id, or null.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern HostDatabase* protoGetDb(IntPtr instance, uint databaseIdLow, uint databaseIdHigh);
        /// <summary>0 same connection settings as database 0, 1 different or none registered, -1 no database given.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int protoCheck(IntPtr instance, HostDatabase* database, uint databaseIdLow,
                                            uint databaseIdHigh);
        /// <summary>1 while the protocol thread runs.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern byte protoIsRunning(IntPtr instance);
        /// <summary>0 the protocol thread was started, -1 not started.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int protoStart(IntPtr instance, uint protocolIdLow, uint protocolIdHigh,
                                            UIntPtr openArgument);
        /// <summary>Asks the thread to end and waits until it has.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void protoStop(IntPtr instance);
        /// <summary>1 when the thread runs and the connection is usable.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern byte protoIsConnected(IntPtr instance);
    }

    /// <summary>Zero-terminated texts in code page 1250.</summary>
    public static unsafe class KcText
    {
        static Encoding cp1250;
        static Encoding CodePage
        {
            get { return cp1250 ?? (cp1250 = Encoding.GetEncoding(1250)); }
        }

        /// <summary>The text in buffer, up to its zero or capacity bytes.</summary>
        public static string Get(byte* buffer, int capacity)
        {
            if (buffer == null) return null;
            int length = 0;
            while (length < capacity && buffer[length] != 0) ++length;
            return CodePage.GetString(ToArray(buffer, length));
        }

        /// <summary>Writes at most size bytes of text and the zero into a
        /// buffer with room for size characters and the zero; a longer text is
        /// cut.</summary>
        public static void Set(byte* buffer, int size, string text)
        {
            if (buffer == null || size < 0) return;
            byte[] bytes = CodePage.GetBytes(text ?? "");
            int length = Math.Min(size, bytes.Length);
            for (int i = 0; i < length; ++i) buffer[i] = bytes[i];
            buffer[length] = 0;
        }

        static byte[] ToArray(byte* buffer, int length)
        {
            byte[] bytes = new byte[length];
            for (int i = 0; i < length; ++i) bytes[i] = buffer[i];
            return bytes;
        }
    }

    /// <summary>A HostDatabase in unmanaged memory, with its lock initialised
    /// and the delegates of its operations kept alive. Keep it until
    /// protoDelete of every instance it is registered with has returned, then
    /// Dispose it.</summary>
    public sealed unsafe class DatabaseRecord : IDisposable
    {
        public HostDatabase* Record { get; private set; }

        // The module holds only the function pointers: these references keep
        // the delegates (and their thunks) from being collected, one per slot.
        readonly Delegate[] kept = new Delegate[10];

        /// <summary>context: any non-zero value, handed back to every operation.</summary>
        public DatabaseRecord(UIntPtr context)
        {
            Record = (HostDatabase*)Memory.AllocZeroed(sizeof(HostDatabase));
            HostLock.Init(&Record->lock_);
            Record->context = context;
        }

        public ReadProtocolIdentityFn ReadProtocolIdentity { set { Record->readProtocolIdentity = Keep(0, value); } }
        public BeginParametersFn BeginParameters { set { Record->beginParameters = Keep(1, value); } }
        public NextParameterFn NextParameter { set { Record->nextParameter = Keep(2, value); } }
        public ReadParameterFn ReadParameter { set { Record->readParameter = Keep(3, value); } }
        public FetchRequestFn FetchRequest { set { Record->fetchRequest = Keep(4, value); } }
        public ReleaseRequestFn ReleaseRequest { set { Record->releaseRequest = Keep(5, value); } }
        public CompleteRequestFn CompleteRequest { set { Record->completeRequest = Keep(6, value); } }
        public FailRequestFn FailRequest { set { Record->failRequest = Keep(7, value); } }
        public CheckDatabaseFn CheckDatabase { set { Record->checkDatabase = Keep(8, value); } }
        public DescribeRequestFn DescribeRequest { set { Record->describeRequest = Keep(9, value); } }

        /// <summary>Takes the database's lock, as the module does around every call.</summary>
        public void Enter() { HostLock.Enter(&Record->lock_); }
        public void Leave() { HostLock.Leave(&Record->lock_); }

        IntPtr Keep(int slot, Delegate operation)
        {
            kept[slot] = operation;
            return operation == null ? IntPtr.Zero : Marshal.GetFunctionPointerForDelegate(operation);
        }

        public void Dispose()
        {
            if (Record == null) return;
            HostLock.Delete(&Record->lock_);
            Marshal.FreeHGlobal((IntPtr)Record);
            Record = null;
        }
    }

    /// <summary>Unmanaged memory for records that must not move.</summary>
    public static unsafe class Memory
    {
        public static void* AllocZeroed(int size)
        {
            byte* block = (byte*)Marshal.AllocHGlobal(size);
            for (int i = 0; i < size; ++i) block[i] = 0;
            return block;
        }
    }

    /// <summary>The database's lock: the system's critical section on
    /// Windows, a pthread mutex on Linux.</summary>
    public static unsafe class HostLock
    {
        static readonly bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        public static void Init(HostDatabaseLock* lock_)
        {
            if (windows) InitializeCriticalSection(lock_);
            else pthread_mutex_init(lock_, IntPtr.Zero);
        }
        public static void Enter(HostDatabaseLock* lock_)
        {
            if (windows) EnterCriticalSection(lock_);
            else pthread_mutex_lock(lock_);
        }
        public static void Leave(HostDatabaseLock* lock_)
        {
            if (windows) LeaveCriticalSection(lock_);
            else pthread_mutex_unlock(lock_);
        }
        public static void Delete(HostDatabaseLock* lock_)
        {
            if (windows) DeleteCriticalSection(lock_);
            else pthread_mutex_destroy(lock_);
        }

        [DllImport("kernel32.dll", ExactSpelling = true)] static extern void InitializeCriticalSection(HostDatabaseLock* section);
        [DllImport("kernel32.dll", ExactSpelling = true)] static extern void EnterCriticalSection(HostDatabaseLock* section);
        [DllImport("kernel32.dll", ExactSpelling = true)] static extern void LeaveCriticalSection(HostDatabaseLock* section);
        [DllImport("kernel32.dll", ExactSpelling = true)] static extern void DeleteCriticalSection(HostDatabaseLock* section);
        [DllImport("libc", ExactSpelling = true)] static extern int pthread_mutex_init(HostDatabaseLock* mutex, IntPtr attributes);
        [DllImport("libc", ExactSpelling = true)] static extern int pthread_mutex_lock(HostDatabaseLock* mutex);
        [DllImport("libc", ExactSpelling = true)] static extern int pthread_mutex_unlock(HostDatabaseLock* mutex);
        [DllImport("libc", ExactSpelling = true)] static extern int pthread_mutex_destroy(HostDatabaseLock* mutex);
    }
}
