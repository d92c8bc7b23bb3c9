{ Prints the size of every host record and the offset of every member as
  bindings/delphi/KcProtocol.pas declares them, one "Record.member offset"
  line each, in the format of record_layout.c (the C headers' layout): the
  bindings test compares the two for each width. }
program RecordLayout;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  KcProtocol;

var
  Db: THostDatabase;
  Time: TKeyTime;
  Option: TKeyOption;
  Node: TKeyOptionNode;
  Request: TKeyRequest;

procedure Line(const Name: string; Value: NativeUInt);
begin
  WriteLn(Name, ' ', Value);
end;

begin
  Line('HostDatabaseLock.size', SizeOf(THostDatabaseLock));
  Line('HostDatabase.size', SizeOf(THostDatabase));
  Line('HostDatabase.reserved0', NativeUInt(@Db.Reserved0) - NativeUInt(@Db));
  Line('HostDatabase.lock', NativeUInt(@Db.Lock) - NativeUInt(@Db));
  Line('HostDatabase.busyCount', NativeUInt(@Db.BusyCount) - NativeUInt(@Db));
  Line('HostDatabase.context', NativeUInt(@Db.Context) - NativeUInt(@Db));
  Line('HostDatabase.reserved1', NativeUInt(@Db.Reserved1) - NativeUInt(@Db));
  Line('HostDatabase.readProtocolIdentity', NativeUInt(@@Db.ReadProtocolIdentity) - NativeUInt(@Db));
  Line('HostDatabase.reserved2', NativeUInt(@Db.Reserved2) - NativeUInt(@Db));
  Line('HostDatabase.beginParameters', NativeUInt(@@Db.BeginParameters) - NativeUInt(@Db));
  Line('HostDatabase.nextParameter', NativeUInt(@@Db.NextParameter) - NativeUInt(@Db));
  Line('HostDatabase.readParameter', NativeUInt(@@Db.ReadParameter) - NativeUInt(@Db));
  Line('HostDatabase.reserved3', NativeUInt(@Db.Reserved3) - NativeUInt(@Db));
  Line('HostDatabase.fetchRequest', NativeUInt(@@Db.FetchRequest) - NativeUInt(@Db));
  Line('HostDatabase.releaseRequest', NativeUInt(@@Db.ReleaseRequest) - NativeUInt(@Db));
  Line('HostDatabase.completeRequest', NativeUInt(@@Db.CompleteRequest) - NativeUInt(@Db));
  Line('HostDatabase.failRequest', NativeUInt(@@Db.FailRequest) - NativeUInt(@Db));
  Line('HostDatabase.checkDatabase', NativeUInt(@@Db.CheckDatabase) - NativeUInt(@Db));
  Line('HostDatabase.reserved4', NativeUInt(@Db.Reserved4) - NativeUInt(@Db));
  Line('HostDatabase.describeRequest', NativeUInt(@@Db.DescribeRequest) - NativeUInt(@Db));
  Line('KeyTime.size', SizeOf(TKeyTime));
  Line('KeyTime.tm_sec', NativeUInt(@Time.tm_sec) - NativeUInt(@Time));
  Line('KeyTime.tm_min', NativeUInt(@Time.tm_min) - NativeUInt(@Time));
  Line('KeyTime.tm_hour', NativeUInt(@Time.tm_hour) - NativeUInt(@Time));
  Line('KeyTime.tm_mday', NativeUInt(@Time.tm_mday) - NativeUInt(@Time));
  Line('KeyTime.tm_mon', NativeUInt(@Time.tm_mon) - NativeUInt(@Time));
  Line('KeyTime.tm_year', NativeUInt(@Time.tm_year) - NativeUInt(@Time));
  Line('KeyTime.tm_wday', NativeUInt(@Time.tm_wday) - NativeUInt(@Time));
  Line('KeyTime.tm_yday', NativeUInt(@Time.tm_yday) - NativeUInt(@Time));
  Line('KeyTime.tm_isdst', NativeUInt(@Time.tm_isdst) - NativeUInt(@Time));
  Line('KeyOption.size', SizeOf(TKeyOption));
  Line('KeyOption.reserved0', NativeUInt(@Option.Reserved0) - NativeUInt(@Option));
  Line('KeyOption.number', NativeUInt(@Option.Number) - NativeUInt(@Option));
  Line('KeyOption.selected', NativeUInt(@Option.Selected) - NativeUInt(@Option));
  Line('KeyOptionNode.size', SizeOf(TKeyOptionNode));
  Line('KeyOptionNode.option', NativeUInt(@Node.Option) - NativeUInt(@Node));
  Line('KeyOptionNode.previous', NativeUInt(@Node.Previous) - NativeUInt(@Node));
  Line('KeyOptionNode.next', NativeUInt(@Node.Next) - NativeUInt(@Node));
  Line('KeyRequest.size', SizeOf(TKeyRequest));
  Line('KeyRequest.reserved0', NativeUInt(@Request.Reserved0) - NativeUInt(@Request));
  Line('KeyRequest.reserved1', NativeUInt(@Request.Reserved1) - NativeUInt(@Request));
  Line('KeyRequest.requestType', NativeUInt(@Request.RequestType) - NativeUInt(@Request));
  Line('KeyRequest.typeCode', NativeUInt(@Request.TypeCode) - NativeUInt(@Request));
  Line('KeyRequest.reserved2', NativeUInt(@Request.Reserved2) - NativeUInt(@Request));
  Line('KeyRequest.reserved3', NativeUInt(@Request.Reserved3) - NativeUInt(@Request));
  Line('KeyRequest.arrival', NativeUInt(@Request.Arrival) - NativeUInt(@Request));
  Line('KeyRequest.departure', NativeUInt(@Request.Departure) - NativeUInt(@Request));
  Line('KeyRequest.keyCount', NativeUInt(@Request.KeyCount) - NativeUInt(@Request));
  Line('KeyRequest.roomNumber', NativeUInt(@Request.RoomNumber) - NativeUInt(@Request));
  Line('KeyRequest.reserved4', NativeUInt(@Request.Reserved4) - NativeUInt(@Request));
  Line('KeyRequest.answerValue', NativeUInt(@Request.AnswerValue) - NativeUInt(@Request));
  Line('KeyRequest.reserved5', NativeUInt(@Request.Reserved5) - NativeUInt(@Request));
  Line('KeyRequest.reserved6', NativeUInt(@Request.Reserved6) - NativeUInt(@Request));
  Line('KeyRequest.reserved7', NativeUInt(@Request.Reserved7) - NativeUInt(@Request));
  Line('KeyRequest.options', NativeUInt(@Request.Options) - NativeUInt(@Request));
end.
