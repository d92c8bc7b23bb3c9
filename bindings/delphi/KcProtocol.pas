{ KcProtocol.pas: the keycard protocol module for Delphi and Free Pascal.

  The same declarations as include/kc/protocol.h and host_database.h, for
  Delphi (2009 and later: AnsiChar, NativeUInt, Int32/UInt32) and Free
  Pascal in Delphi mode (MODE DELPHI), 32-bit and 64-bit Windows (and,
  with Free Pascal, the Linux build of the module).

  Rules a Pascal host must keep (the guide, "Hosts in Delphi and C#"):
  - Every export and every database operation is stdcall. In a 32-bit
    program, cdecl or Delphi's default "register" convention in an
    operation's declaration unbalances the module thread's stack: the host
    dies with no message. x64 has one convention and ignores the word.
  - The records are packed and spell out every gap, exactly as the C header
    lays them out in each width; never change a field or its type. Only the
    pointer-sized members (NativeUInt, Pointer, the operation slots) change
    size between the widths; KeyRequest is 1280 bytes in both.
  - The six request operations (checkDatabase, fetchRequest, describeRequest,
    completeRequest, failRequest, releaseRequest) run on the module's own
    thread, not the main thread, with the database's Lock held: a VCL
    program must not touch its forms there (queue the work, TThread.Queue or
    PostMessage), and takes the same Lock where its own threads read what the
    operations write. Set IsMultiThread := True before protoStart: the
    run-time library does not see the module's thread start.
  - Never call protoStop or protoDelete from inside an operation or while
    holding a registered database's Lock: both wait for the module's thread,
    which may be waiting for that Lock.
  - A HostDatabase lives from protoAddDatabase until protoDelete has
    returned; a KeyRequest, its option nodes and options from fetchRequest
    until releaseRequest. Allocate them with New or GetMem (or as globals),
    never on the stack of a routine that returns before that.
  - Texts are zero-terminated AnsiChar arrays in code page 1250. A buffer the
    module passes with a size N has room for N characters and the zero.
  - A 64-bit DatabaseId or ProtocolId travels as two UInt32 halves, low
    first. }
unit KcProtocol;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF WIN64}
  {$DEFINE KC_POINTER_64}
{$ENDIF}
{$IFDEF CPU64}
  {$DEFINE KC_POINTER_64}
{$ENDIF}
{$IFDEF CPUX64}
  {$DEFINE KC_POINTER_64}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KcProtocolLibrary = 'kc_protocol.dll';
{$ELSE}
  KcProtocolLibrary = 'kc_protocol.so';
{$ENDIF}

  { The record sizes in this width, for a host's own checks. }
{$IFDEF KC_POINTER_64}
  {$IFDEF MSWINDOWS}
  KcHostDatabaseSize = 232;
  {$ELSE}
  KcHostDatabaseSize = 256;
  {$ENDIF}
  KcKeyOptionNodeSize = 24;
{$ELSE}
  KcHostDatabaseSize = 120;
  KcKeyOptionNodeSize = 12;
{$ENDIF}
  KcKeyRequestSize = 1280;
  KcKeyOptionSize = 144;
  KcKeyTimeSize = 36;

  { Most registered databases per instance. }
  KcMaxDatabases = 32;
  { The size of describeRequest's buffer: 1024 characters and the zero. }
  KcDescribeBufferSize = 1024;
  { KeyRequest.typeCode in the module's copy. }
  KcTypeCodeKRN = 61;
  KcTypeCodeKRD = 62;
  KcTypeCodeKRO = 63;
  KcTypeCodeKD = 69;

type
  { One byte, as the exports return it: 1 true, 0 false. }
  KcBool = Byte;

  PProtocolInstance = Pointer;

  { The database's lock, initialised and deleted by the host. Windows:
    exactly a CRITICAL_SECTION (InitializeCriticalSection(
    PRTLCriticalSection(@Db^.Lock)^)). Linux: storage for a pthread mutex
    (Free Pascal: InitCriticalSection(PRTLCriticalSection(@Db^.Lock)^)). }
{$IFDEF MSWINDOWS}
  THostDatabaseLock = packed record
    DebugInfo: Pointer;
    LockCount: Int32;
    RecursionCount: Int32;
    OwningThread: Pointer;
    LockSemaphore: Pointer;
    SpinCount: NativeUInt;
  end;
{$ELSE}
  THostDatabaseLock = packed record
    Storage: array[0..63] of Byte;
  end;
{$ENDIF}

  PKeyTime = ^TKeyTime;
  { The C run time's broken-down calendar time. }
  TKeyTime = packed record
    tm_sec: Int32;
    tm_min: Int32;
    tm_hour: Int32;
    tm_mday: Int32;
    tm_mon: Int32;   { 0 = January }
    tm_year: Int32;  { years since 1900 }
    tm_wday: Int32;
    tm_yday: Int32;
    tm_isdst: Int32;
  end;

  PKeyOption = ^TKeyOption;
  TKeyOption = packed record
    Reserved0: UInt64;
    Number: array[0..128] of AnsiChar;   { option number as decimal text, 1 to 20 }
    Selected: Byte;                      { 1 = chosen }
    Padding: array[0..5] of Byte;
  end;

  PKeyOptionNode = ^TKeyOptionNode;
  TKeyOptionNode = packed record
    Option: PKeyOption;                  { nil: the node carries no option }
    Previous: PKeyOptionNode;
    Next: PKeyOptionNode;
  end;

  PKeyRequest = ^TKeyRequest;
  TKeyRequest = packed record
    Reserved0: UInt64;                   { the host's own; copied into the module's copy }
    Reserved1: array[0..128] of AnsiChar;
    RequestType: array[0..128] of AnsiChar;  { 'KRN', 'KRD', 'KRO' or 'KD', any letter case }
    Padding0: array[0..5] of Byte;
    TypeCode: Int64;                     { written by the module in its copy: 61, 62, 63, 69 }
    Reserved2: array[0..128] of AnsiChar;
    Reserved3: array[0..128] of AnsiChar;
    Padding1: array[0..1] of Byte;
    Arrival: TKeyTime;
    Departure: TKeyTime;
    KeyCount: array[0..2] of AnsiChar;   { 1 to 2 decimal digits }
    RoomNumber: array[0..128] of AnsiChar;
    Reserved4: array[0..128] of AnsiChar;
    AnswerValue: array[0..128] of AnsiChar;  { in the module's copy: the answer's value }
    Reserved5: array[0..10] of AnsiChar;
    Reserved6: array[0..128] of AnsiChar;
    Reserved7: array[0..128] of AnsiChar;
    Padding2: array[0..0] of Byte;
    Options: PKeyOptionNode;
{$IFNDEF KC_POINTER_64}
    Padding3: array[0..3] of Byte;
{$ENDIF}
  end;

  { The ten operations: stdcall, the database's Context first. }
  THostReadProtocolIdentity = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
    Buffer: PAnsiChar; Size: Int32): Int32; stdcall;
  THostBeginParameters = function(Context: NativeUInt; ProtocolIdLow, ProtocolIdHigh: UInt32): Int32; stdcall;
  { 0 = one parameter delivered into Name/Value; any other value = no more. }
  THostNextParameter = function(Context: NativeUInt; ProtocolIdLow, ProtocolIdHigh: UInt32;
    Name: PAnsiChar; NameSize: Int32; Value: PAnsiChar; ValueSize: Int32): Int32; stdcall;
  THostReadParameter = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
    Name: PAnsiChar; Value: PAnsiChar; Size: Int32): Int32; stdcall;
  { The next pending request, or nil when none is pending. }
  THostFetchRequest = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32): PKeyRequest; stdcall;
  THostReleaseRequest = function(Context: NativeUInt; Request: PKeyRequest): Int32; stdcall;
  { Receives the module's copy of the request, valid for the call only. }
  THostCompleteRequest = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
    Copy: PKeyRequest): Int32; stdcall;
  THostFailRequest = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
    Request: PKeyRequest; Code: Int32; Text: PAnsiChar): Int32; stdcall;
  { Non-zero = requests may be fetched now; 0 = not now (asked again after 11 s). }
  THostCheckDatabase = function(Context: NativeUInt): Int32; stdcall;
  { Buffer has room for 1024 characters and the zero; returns a text or nil. }
  THostDescribeRequest = function(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
    Request: PKeyRequest; Buffer: PAnsiChar): PAnsiChar; stdcall;

  PHostDatabase = ^THostDatabase;
  { The host's record of one database. Context 0 means no operation may be
    called; a nil slot means the operation is missing. The module raises
    BusyCount (atomically) for the length of each call and holds Lock during
    it. Zero the whole record (FillChar) before filling it. }
  THostDatabase = packed record
    Reserved0: Pointer;
    Lock: THostDatabaseLock;
    BusyCount: Int32;
{$IFDEF KC_POINTER_64}
    Padding0: array[0..3] of Byte;       { Context is pointer-aligned }
{$ENDIF}
    Context: NativeUInt;
    Reserved1: array[0..4] of Pointer;
    ReadProtocolIdentity: THostReadProtocolIdentity;
    Reserved2: array[0..1] of Pointer;
    BeginParameters: THostBeginParameters;
    NextParameter: THostNextParameter;
    ReadParameter: THostReadParameter;
    Reserved3: Pointer;
    FetchRequest: THostFetchRequest;
    ReleaseRequest: THostReleaseRequest;
    CompleteRequest: THostCompleteRequest;
    FailRequest: THostFailRequest;
    CheckDatabase: THostCheckDatabase;
    Reserved4: array[0..2] of Pointer;
    DescribeRequest: THostDescribeRequest;
  end;

{ The nine exports, stdcall, under their plain names. }

{ A new instance, or nil when no memory can be had. }
function protoCreate: PProtocolInstance; stdcall; external KcProtocolLibrary name 'protoCreate';
{ Stops a running instance first; nil is ignored. }
procedure protoDelete(Instance: PProtocolInstance); stdcall; external KcProtocolLibrary name 'protoDelete';
{ 0 registered, -1 the table already holds 32 databases. Database 0 (the
  first registered) configures the connection. }
function protoAddDatabase(Instance: PProtocolInstance; Database: PHostDatabase;
  DatabaseIdLow, DatabaseIdHigh: UInt32): Int32; stdcall; external KcProtocolLibrary name 'protoAddDatabase';
{ The database first registered under that id, or nil. }
function protoGetDb(Instance: PProtocolInstance; DatabaseIdLow, DatabaseIdHigh: UInt32): PHostDatabase;
  stdcall; external KcProtocolLibrary name 'protoGetDb';
{ 0 same connection settings as database 0, 1 different or none registered,
  -1 no database given. }
function protoCheck(Instance: PProtocolInstance; Database: PHostDatabase;
  DatabaseIdLow, DatabaseIdHigh: UInt32): Int32; stdcall; external KcProtocolLibrary name 'protoCheck';
{ 1 while the protocol thread runs. }
function protoIsRunning(Instance: PProtocolInstance): KcBool; stdcall; external KcProtocolLibrary name 'protoIsRunning';
{ 0 the protocol thread was started, -1 not started. OpenArgument goes to
  the communication module's commOpen. }
function protoStart(Instance: PProtocolInstance; ProtocolIdLow, ProtocolIdHigh: UInt32;
  OpenArgument: NativeUInt): Int32; stdcall; external KcProtocolLibrary name 'protoStart';
{ Asks the thread to end and waits until it has. }
procedure protoStop(Instance: PProtocolInstance); stdcall; external KcProtocolLibrary name 'protoStop';
{ 1 when the thread runs and the connection is usable. }
function protoIsConnected(Instance: PProtocolInstance): KcBool; stdcall; external KcProtocolLibrary name 'protoIsConnected';

implementation

end.
