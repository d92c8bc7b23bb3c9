{ KcSampleHost.dpr: a complete host of the keycard protocol module in
  Object Pascal (Delphi, or Free Pascal in Delphi mode), the counterpart of
  samples/host/sample_host.c.

  It fills one HostDatabase record, registers it, starts the protocol,
  hands out four key requests (KRN, KRD, KRO, KD), prints how each one
  ended, and stops. On the way it checks what a host may rely on: the
  request operations come on the module's thread (not the main one), with
  BusyCount raised; the copy completeRequest receives carries the host's
  number and the right type code; releaseRequest comes exactly once per
  request. Its last line is "all checks passed" when every check held.

    KcSampleHost [PORT [SERVER [COMM_DLL]]]
        defaults: 4001, 127.0.0.1, kc_comm_tcp.dll (kc_comm_tcp.so on Linux)

  Build, from the package's top folder (Delphi: dcc32 for x86, dcc64 for
  x64; Free Pascal: ppc386 -Twin32 or ppcx64 -Twin64):
    dcc32 -U bindings\delphi samples\delphi\KcSampleHost.dpr
    fpc -Mdelphi -Twin64 -Px86_64 -Fu bindings\delphi samples\delphi\KcSampleHost.dpr
  and put it beside the two DLLs of the same width. Try it against the
  simulator: kc_simulator.exe --port 4001 --error-every 4, then
  KcSampleHost.exe 4001 (the fourth request, the KD, gets the error). }
program KcSampleHost;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
{$IFDEF UNIX}
  cthreads,   { Free Pascal on Linux: the run-time library's thread support }
{$ENDIF}
{$IFDEF MSWINDOWS}
  Windows,
{$ENDIF}
  SysUtils,
  KcProtocol;

const
  RequestCount = 4;
{$IFDEF MSWINDOWS}
  DefaultCommModule = 'kc_comm_tcp.dll';
{$ELSE}
  DefaultCommModule = 'kc_comm_tcp.so';
{$ENDIF}

type
  PQueuedRequest = ^TQueuedRequest;
  TQueuedRequest = record
    Rec: TKeyRequest;                  { what FetchRequest hands out; unchanged until released }
    Options: array[0..1] of TKeyOption;
    Nodes: array[0..1] of TKeyOptionNode;
    HandedOut: Boolean;
    Finished: Boolean;
    Completed: Boolean;
    Failed: Boolean;
    Releases: Integer;
    Outcome: array[0..299] of AnsiChar;  { the failRequest text or the answer value }
  end;

  TParameter = record
    Name: PAnsiChar;
    Value: PAnsiChar;
  end;

  { The host's state: the module hands Context (a pointer to it) back as the
    first argument of every operation and never looks inside. }
  PSampleHost = ^TSampleHost;
  TSampleHost = record
    Database: THostDatabase;
    Parameters: array[0..7] of TParameter;
    ParameterCount: Integer;
    NextParameterIndex: Integer;
    Requests: array[0..RequestCount - 1] of TQueuedRequest;
    FinishedCount: Integer;
    { What the checks found, written by the operations under the lock. }
    RequestCalls: Integer;
    CallsOnMainThread: Integer;
    CallsNotBusy: Integer;
    WrongCopies: Integer;
    UnknownRecords: Integer;
  end;

var
  Host: PSampleHost;  { allocated: it must outlive the instance }
  MainThread: TThreadID;
  CommModule, Server, Port: AnsiString;

{ ---- The lock: a CRITICAL_SECTION on Windows, a mutex on Linux ---------- }

procedure LockInit(Db: PHostDatabase);
begin
{$IFDEF MSWINDOWS}
  InitializeCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
{$ELSE}
  InitCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
{$ENDIF}
end;

procedure LockEnter(Db: PHostDatabase);
begin
  EnterCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
end;

procedure LockLeave(Db: PHostDatabase);
begin
  LeaveCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
end;

procedure LockDone(Db: PHostDatabase);
begin
{$IFDEF MSWINDOWS}
  DeleteCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
{$ELSE}
  DoneCriticalSection(PRTLCriticalSection(@Db^.Lock)^);
{$ENDIF}
end;

{ ---- Helpers ------------------------------------------------------------ }

{ Copies Text into a buffer with room for Size characters and the zero (the
  module's convention for every buffer it passes). }
procedure CopyText(Buffer: PAnsiChar; Size: Integer; Text: PAnsiChar);
var
  I: Integer;
begin
  if (Buffer = nil) or (Size < 0) then Exit;
  I := 0;
  if Text <> nil then
    while (I < Size) and (Text[I] <> #0) do
    begin
      Buffer[I] := Text[I];
      Inc(I);
    end;
  Buffer[I] := #0;
end;

function HostOf(Context: NativeUInt): PSampleHost;
begin
  Result := PSampleHost(Context);
end;

{ Every request operation notes where it was called from: the module's own
  thread, with BusyCount raised for the length of the call. }
procedure NoteRequestCall(H: PSampleHost);
begin
  Inc(H^.RequestCalls);
  if GetCurrentThreadId = MainThread then Inc(H^.CallsOnMainThread);
  if H^.Database.BusyCount <= 0 then Inc(H^.CallsNotBusy);
end;

function QueuedOf(H: PSampleHost; Request: PKeyRequest): PQueuedRequest;
var
  I: Integer;
begin
  for I := 0 to RequestCount - 1 do
    if @H^.Requests[I].Rec = Request then
    begin
      Result := @H^.Requests[I];
      Exit;
    end;
  Inc(H^.UnknownRecords);
  Result := nil;
end;

{ ---- Parameters: protoStart reads them twice, on the caller's thread ---- }

function BeginParameters(Context: NativeUInt; ProtocolIdLow, ProtocolIdHigh: UInt32): Int32; stdcall;
begin
  HostOf(Context)^.NextParameterIndex := 0;
  Result := 0;
end;

function NextParameter(Context: NativeUInt; ProtocolIdLow, ProtocolIdHigh: UInt32; Name: PAnsiChar;
  NameSize: Int32; Value: PAnsiChar; ValueSize: Int32): Int32; stdcall;
var
  H: PSampleHost;
begin
  H := HostOf(Context);
  if H^.NextParameterIndex >= H^.ParameterCount then
  begin
    Result := 1;  { no more }
    Exit;
  end;
  CopyText(Name, NameSize, H^.Parameters[H^.NextParameterIndex].Name);
  CopyText(Value, ValueSize, H^.Parameters[H^.NextParameterIndex].Value);
  Inc(H^.NextParameterIndex);
  Result := 0;
end;

function ReadProtocolIdentity(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
  Buffer: PAnsiChar; Size: Int32): Int32; stdcall;
begin
  CopyText(Buffer, Size, 'sample keycard link');
  Result := 0;
end;

function ReadParameter(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32; Name: PAnsiChar;
  Value: PAnsiChar; Size: Int32): Int32; stdcall;
var
  H: PSampleHost;
  I: Integer;
begin
  H := HostOf(Context);
  for I := 0 to H^.ParameterCount - 1 do
    if StrIComp(H^.Parameters[I].Name, Name) = 0 then
    begin
      CopyText(Value, Size, H^.Parameters[I].Value);
      Result := 0;
      Exit;
    end;
  CopyText(Value, Size, '');
  Result := -1;
end;

{ ---- Key requests: on the module's thread, with the lock held ---------- }

function CheckDatabase(Context: NativeUInt): Int32; stdcall;
begin
  NoteRequestCall(HostOf(Context));
  Result := 1;  { requests may be fetched now }
end;

function FetchRequest(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32): PKeyRequest; stdcall;
var
  H: PSampleHost;
  I: Integer;
begin
  H := HostOf(Context);
  NoteRequestCall(H);
  for I := 0 to RequestCount - 1 do
    if not H^.Requests[I].Finished and not H^.Requests[I].HandedOut then
    begin
      H^.Requests[I].HandedOut := True;
      Result := @H^.Requests[I].Rec;
      Exit;
    end;
  Result := nil;
end;

function DescribeRequest(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
  Request: PKeyRequest; Buffer: PAnsiChar): PAnsiChar; stdcall;
begin
  NoteRequestCall(HostOf(Context));
  CopyText(Buffer, 64, Request^.RequestType);
  CopyText(Buffer + StrLen(Buffer), 64, ' room ');
  CopyText(Buffer + StrLen(Buffer), 128, Request^.RoomNumber);
  Result := Buffer;
end;

{ Copy is the module's copy, valid during this call only. The host finds
  its request by the number it keeps in Reserved0 (copied unchanged). }
function CompleteRequest(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32;
  Copy: PKeyRequest): Int32; stdcall;
const
  TypeCodes: array[0..RequestCount - 1] of Int64 = (KcTypeCodeKRN, KcTypeCodeKRD, KcTypeCodeKRO, KcTypeCodeKD);
var
  H: PSampleHost;
  Q: PQueuedRequest;
begin
  H := HostOf(Context);
  NoteRequestCall(H);
  Result := -1;
  if (Copy^.Reserved0 < 1) or (Copy^.Reserved0 > RequestCount) then
  begin
    Inc(H^.WrongCopies);
    Exit;
  end;
  Q := @H^.Requests[Copy^.Reserved0 - 1];
  if (Copy = @Q^.Rec) or (Copy^.TypeCode <> TypeCodes[Copy^.Reserved0 - 1]) or
     (StrComp(Copy^.RoomNumber, Q^.Rec.RoomNumber) <> 0) then
    Inc(H^.WrongCopies);
  Q^.Completed := True;
  { A KD answered with an error gets failRequest and then completeRequest:
    the failure stands. }
  if not Q^.Failed then CopyText(Q^.Outcome, High(Q^.Outcome), Copy^.AnswerValue);
  Result := 0;
end;

{ Text says why, in code page 1250; Code is always 0. }
function FailRequest(Context: NativeUInt; DatabaseIdLow, DatabaseIdHigh: UInt32; Request: PKeyRequest;
  Code: Int32; Text: PAnsiChar): Int32; stdcall;
var
  Q: PQueuedRequest;
begin
  NoteRequestCall(HostOf(Context));
  Q := QueuedOf(HostOf(Context), Request);
  if Q <> nil then
  begin
    Q^.Failed := True;
    CopyText(Q^.Outcome, High(Q^.Outcome), Text);
  end;
  Result := 0;
end;

{ Last and exactly once for every fetched request. Alone when the protocol
  stopped while the request waited: then it is offered again. }
function ReleaseRequest(Context: NativeUInt; Request: PKeyRequest): Int32; stdcall;
var
  H: PSampleHost;
  Q: PQueuedRequest;
begin
  H := HostOf(Context);
  NoteRequestCall(H);
  Q := QueuedOf(H, Request);
  Result := -1;
  if Q = nil then Exit;
  Q^.HandedOut := False;
  Inc(Q^.Releases);
  Result := 0;
  if not Q^.Failed and not Q^.Completed then Exit;
  Q^.Finished := True;
  Inc(H^.FinishedCount);
end;

{ ---- Setting the records up --------------------------------------------- }

procedure SetDate(var T: TKeyTime; Year, Month, Day, Hour, Minute: Integer);
begin
  FillChar(T, SizeOf(T), 0);
  T.tm_year := Year - 1900;
  T.tm_mon := Month - 1;
  T.tm_mday := Day;
  T.tm_hour := Hour;
  T.tm_min := Minute;
end;

procedure QueueRequest(Number: Integer; RequestType, Room, Keys: PAnsiChar);
var
  Q: PQueuedRequest;
begin
  Q := @Host^.Requests[Number - 1];
  FillChar(Q^, SizeOf(Q^), 0);
  Q^.Rec.Reserved0 := Number;  { the host's own number, copied into the module's copy }
  CopyText(Q^.Rec.RequestType, 128, RequestType);
  CopyText(Q^.Rec.RoomNumber, 128, Room);
  CopyText(Q^.Rec.KeyCount, 2, Keys);
  SetDate(Q^.Rec.Arrival, 2024, 12, 19, 0, 0);
  SetDate(Q^.Rec.Departure, 2024, 12, 21, 11, 0);
end;

{ Key option Number chosen: a list node pointing to a TKeyOption. }
procedure AddOption(Q: PQueuedRequest; Index: Integer; Number: PAnsiChar);
begin
  CopyText(Q^.Options[Index].Number, 128, Number);
  Q^.Options[Index].Selected := 1;
  Q^.Nodes[Index].Option := @Q^.Options[Index];
  Q^.Nodes[Index].Next := nil;
  if Index > 0 then
  begin
    Q^.Nodes[Index].Previous := @Q^.Nodes[Index - 1];
    Q^.Nodes[Index - 1].Next := @Q^.Nodes[Index];
  end
  else
  begin
    Q^.Nodes[Index].Previous := nil;
    Q^.Rec.Options := @Q^.Nodes[Index];
  end;
end;

procedure AddParameter(Name, Value: PAnsiChar);
begin
  Host^.Parameters[Host^.ParameterCount].Name := Name;
  Host^.Parameters[Host^.ParameterCount].Value := Value;
  Inc(Host^.ParameterCount);
end;

procedure SetUp;
var
  Db: PHostDatabase;
begin
  New(Host);
  FillChar(Host^, SizeOf(Host^), 0);
  AddParameter('COMM DLL', PAnsiChar(CommModule));
  AddParameter('TCP/IP SERVER', PAnsiChar(Server));
  AddParameter('TCP/IP PORT', PAnsiChar(Port));
  AddParameter('TIMEOUT', '10');      { seconds to wait for the answer to a KD }
  AddParameter('TIMEOUT KR', '30');   { ... to a KRN, KRD or KRO: the card is being made }
  AddParameter('TIMEOUT INIT', '5');  { ... for each record of the link start }
  AddParameter('RETRY', '3');         { resends before a request is given up }
  AddParameter('FREQ', '100');        { pause before asking for a request: 100 / 10 ms }

  QueueRequest(1, 'KRN', '101', '2');  { new guest: two keys, options 1 and 3 }
  AddOption(@Host^.Requests[0], 0, '1');
  AddOption(@Host^.Requests[0], 1, '3');
  QueueRequest(2, 'KRD', '102', '1');  { a duplicate key }
  QueueRequest(3, 'KRO', '103', '1');  { a key for one more guest }
  QueueRequest(4, 'KD', '101', '2');   { check-out: cancel room 101 }

  { The record: zeroed (every reserved byte 0), its lock initialised, a
    non-zero Context, and a stdcall function in every slot this host has. }
  Db := @Host^.Database;
  LockInit(Db);
  Db^.Context := NativeUInt(Host);
  Db^.ReadProtocolIdentity := ReadProtocolIdentity;
  Db^.BeginParameters := BeginParameters;
  Db^.NextParameter := NextParameter;
  Db^.ReadParameter := ReadParameter;
  Db^.FetchRequest := FetchRequest;
  Db^.ReleaseRequest := ReleaseRequest;
  Db^.CompleteRequest := CompleteRequest;
  Db^.FailRequest := FailRequest;
  Db^.CheckDatabase := CheckDatabase;
  Db^.DescribeRequest := DescribeRequest;
end;

{ ---- The checks and the report ------------------------------------------ }

var
  Problems: Integer = 0;

procedure Check(Holds: Boolean; const What: string);
begin
  if Holds then Exit;
  WriteLn('CHECK FAILED: ', What);
  Inc(Problems);
end;

procedure Report;
var
  I: Integer;
  Q: PQueuedRequest;
begin
  for I := 0 to RequestCount - 1 do
  begin
    Q := @Host^.Requests[I];
    if not Q^.Finished then Continue;
    if Q^.Failed then
      WriteLn(Q^.Rec.RequestType, ' room ', Q^.Rec.RoomNumber, ': failed: ', Q^.Outcome)
    else
      WriteLn(Q^.Rec.RequestType, ' room ', Q^.Rec.RoomNumber, ': completed, answer value ', Q^.Outcome);
    Check(Q^.Releases = 1, Format('request %d released %d times', [I + 1, Q^.Releases]));
  end;
  Check(SizeOf(THostDatabase) = KcHostDatabaseSize, 'THostDatabase has its width''s size');
  Check(SizeOf(TKeyRequest) = KcKeyRequestSize, 'TKeyRequest is 1280 bytes');
  Check(SizeOf(TRTLCriticalSection) <= SizeOf(THostDatabaseLock), 'the lock fits its field');
  Check(Host^.RequestCalls > 0, 'the module called the request operations');
  Check(Host^.CallsOnMainThread = 0, Format('%d request operations came on the main thread', [Host^.CallsOnMainThread]));
  Check(Host^.CallsNotBusy = 0, Format('%d request operations came with BusyCount not raised', [Host^.CallsNotBusy]));
  Check(Host^.WrongCopies = 0, Format('%d completeRequest copies were not as expected', [Host^.WrongCopies]));
  Check(Host^.UnknownRecords = 0, Format('%d operations were given a record this host never handed out', [Host^.UnknownRecords]));
  Check(Host^.Database.BusyCount = 0, 'BusyCount is 0 after the stop');
end;

var
  Instance: PProtocolInstance;
  WaitedMs, Finished: Integer;

begin
  { The module's thread calls into this program: the run-time library must
    treat the program as multi-threaded from the start. }
  IsMultiThread := True;
  MainThread := GetCurrentThreadId;
  Port := '4001';
  Server := '127.0.0.1';
  CommModule := DefaultCommModule;
  if ParamCount >= 1 then Port := AnsiString(ParamStr(1));
  if ParamCount >= 2 then Server := AnsiString(ParamStr(2));
  if ParamCount >= 3 then CommModule := AnsiString(ParamStr(3));
  SetUp;

  Instance := protoCreate;
  if Instance = nil then
  begin
    WriteLn('protoCreate failed: out of memory');
    Halt(1);
  end;
  { Database 0 configures the connection; DatabaseId 1 as two halves. }
  if protoAddDatabase(Instance, @Host^.Database, 1, 0) <> 0 then
  begin
    WriteLn('protoAddDatabase failed');
    Halt(1);
  end;
  Check(protoGetDb(Instance, 1, 0) = @Host^.Database, 'protoGetDb finds the database');
  Check(protoCheck(Instance, @Host^.Database, 1, 0) = 0, 'protoCheck: same settings as database 0');
  if protoStart(Instance, 1, 0, 0) <> 0 then
  begin
    WriteLn('protoStart failed: see the event log beside this program');
    protoDelete(Instance);
    Halt(1);
  end;
  Check(protoIsRunning(Instance) = 1, 'protoIsRunning after protoStart');
  WriteLn('protocol started, keycard system ', Server, ':', Port);
  Flush(Output);

  { The module works on its own thread; the host only watches, reading its
    counter under the database's lock as the operations write it. }
  WaitedMs := 0;
  repeat
    Sleep(100);
    Inc(WaitedMs, 100);
    LockEnter(@Host^.Database);
    Finished := Host^.FinishedCount;
    LockLeave(@Host^.Database);
  until (Finished = RequestCount) or (WaitedMs >= 60000);

  protoStop(Instance);
  Check(protoIsRunning(Instance) = 0, 'protoIsRunning after protoStop');
  protoDelete(Instance);
  LockDone(@Host^.Database);

  Report;
  WriteLn('protocol stopped: ', Finished, ' of ', RequestCount, ' requests finished');
  Check(Finished = RequestCount, 'every request finished');
  if Problems > 0 then
  begin
    WriteLn(Problems, ' checks failed');
    Halt(1);
  end;
  WriteLn('all checks passed');
end.
