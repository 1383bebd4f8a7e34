{ bufdataset_peer.pas: the client dataset benchmark's work done on Free Pascal's TBufDataset.
  Prints one line per operation: "<op> <records> <ns per record>" ("memory" in bytes per record).
  Tuned as its users tune it: the update log is merged every 1,000 appends (TBufDataset has no
  LogChanges switch, and its append slows down as the log grows), controls are never attached. }
program bufdataset_peer;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, DB, BufDataset, Linux, UnixType;

type
  THandlers = class
    AmountField: TField;
    procedure FilterByField(DataSet: TDataSet; var Accept: Boolean);
    procedure FilterByName(DataSet: TDataSet; var Accept: Boolean);
  end;

procedure THandlers.FilterByField(DataSet: TDataSet; var Accept: Boolean);
begin
  Accept := AmountField.AsFloat > 500;
end;

procedure THandlers.FilterByName(DataSet: TDataSet; var Accept: Boolean);
begin
  Accept := DataSet.FieldByName('AMOUNT').AsFloat > 500;
end;

function NowNs: Int64;
var
  ts: timespec;
begin
  clock_gettime(CLOCK_MONOTONIC, @ts);
  Result := Int64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
end;

function PeakRssBytes: Int64;
var
  f: TextFile;
  line: string;
begin
  Result := 0;
  AssignFile(f, '/proc/self/status');
  Reset(f);
  while not Eof(f) do
  begin
    ReadLn(f, line);
    if Copy(line, 1, 6) = 'VmHWM:' then
      Result := StrToInt64(Trim(StringReplace(Copy(line, 7, 100), 'kB', '', []))) * 1024;
  end;
  CloseFile(f);
end;

procedure Report(const Op: string; N: Integer; Value: Double);
begin
  WriteLn(Op, ' ', N, ' ', FormatFloat('0.00', Value));
end;

procedure Run(N: Integer);
var
  ds: TBufDataset;
  h: THandlers;
  fId, fName, fAmount, fBorn, fActive: TField;
  i, k, count: Integer;
  t0, base: Int64;
  visited: Int64;
begin
  base := PeakRssBytes;
  ds := TBufDataset.Create(nil);
  h := THandlers.Create;
  try
    ds.FieldDefs.Add('ID', ftInteger);
    ds.FieldDefs.Add('NAME', ftString, 20);
    ds.FieldDefs.Add('AMOUNT', ftFloat);
    ds.FieldDefs.Add('BORN', ftDate);
    ds.FieldDefs.Add('ACTIVE', ftBoolean);
    ds.CreateDataset;
    ds.Open;
    fId := ds.FieldByName('ID');
    fName := ds.FieldByName('NAME');
    fAmount := ds.FieldByName('AMOUNT');
    fBorn := ds.FieldByName('BORN');
    fActive := ds.FieldByName('ACTIVE');
    h.AmountField := fAmount;

    t0 := NowNs;
    for i := 1 to N do
    begin
      ds.Append;
      fId.AsInteger := i;
      fName.AsString := 'Name' + IntToStr(i);
      fAmount.AsFloat := ((Int64(i) * 7919) mod 100000) / 100.0;
      fBorn.AsDateTime := 18264 + (i mod 20000);
      fActive.AsBoolean := Odd(i);
      ds.Post;
      if i mod 1000 = 0 then ds.MergeChangeLog;
    end;
    ds.MergeChangeLog;
    Report('append', N, (NowNs - t0) / N);
    Report('memory', N, (PeakRssBytes - base) / N);

    t0 := NowNs;
    ds.First;
    while not ds.EOF do ds.Next;
    Report('navigate', N, (NowNs - t0) / N);

    // A filter pass: switching the filter on and visiting every record it lets through.
    ds.OnFilterRecord := @h.FilterByField;
    t0 := NowNs;
    ds.Filtered := True;
    ds.First;
    visited := 0;
    while not ds.EOF do begin Inc(visited); ds.Next; end;
    Report('filter_handler_field', N, (NowNs - t0) / N);
    ds.Filtered := False;

    ds.OnFilterRecord := @h.FilterByName;
    t0 := NowNs;
    ds.Filtered := True;
    ds.First;
    while not ds.EOF do ds.Next;
    Report('filter_handler_fieldbyname', N, (NowNs - t0) / N);
    ds.Filtered := False;
    ds.OnFilterRecord := nil;

    ds.Filter := 'AMOUNT > 500';
    t0 := NowNs;
    ds.Filtered := True;
    ds.First;
    while not ds.EOF do ds.Next;
    Report('filter_expr', N, (NowNs - t0) / N);
    // TBufDataset's RecordCount ignores the filter, so the count of visible records is taken by
    // walking them, which is what its users do.
    t0 := NowNs;
    count := 0;
    ds.First;
    while not ds.EOF do begin Inc(count); ds.Next; end;
    Report('recordcount_filtered', N, (NowNs - t0) / N);
    if count <> visited then WriteLn(StdErr, 'filter mismatch ', count, ' ', visited);
    ds.Filtered := False;
    ds.Filter := '';

    // Locate, per key.
    t0 := NowNs;
    for k := 0 to 999 do
      if not ds.Locate('ID', (Int64(k) * 7919) mod N + 1, []) then WriteLn(StdErr, 'locate failed');
    Report('locate_unindexed', N, (NowNs - t0) / 1000);
    ds.AddIndex('IDX', 'ID', []);
    ds.IndexName := 'IDX';
    t0 := NowNs;
    for k := 0 to 999 do
      if not ds.Locate('ID', (Int64(k) * 7919) mod N + 1, []) then WriteLn(StdErr, 'locate failed');
    Report('locate_indexed', N, (NowNs - t0) / 1000);
  finally
    h.Free;
    ds.Free;
  end;
end;

var
  n: Integer;
begin
  n := StrToIntDef(ParamStr(1), 100000);
  Run(n);
end.
