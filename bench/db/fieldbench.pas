{ fieldbench: the peer of the field-access benchmark. Free Pascal's TBufDataset with the same
  columns and records as ours; prints nanoseconds per operation of AsInteger, AsFloat, AsString,
  FieldByName, a scan with Next (per record) and an Edit/assign/Cancel cycle. }
program fieldbench;
{$mode objfpc}{$H+}
uses cwstring, SysUtils, DB, BufDataset, DateUtils;

const
  Records = 10000;

var
  ds: TBufDataset;
  i, n: Integer;
  id, name, amount: TField;
  t0: TDateTime;
  sum: Int64;
  f: Double;
  s: string;

function Elapsed(AOps: Int64): Double;
begin
  Result := MilliSecondsBetween(Now, t0) * 1e6 / AOps;
end;

begin
  ds := TBufDataset.Create(nil);
  ds.FieldDefs.Add('ID', ftInteger);
  ds.FieldDefs.Add('NAME', ftString, 20);
  ds.FieldDefs.Add('AMOUNT', ftFloat);
  for i := 0 to 16 do ds.FieldDefs.Add('EXTRA' + IntToStr(i), ftInteger);
  ds.CreateDataset;
  id := ds.FieldByName('ID');
  name := ds.FieldByName('NAME');
  amount := ds.FieldByName('AMOUNT');
  for i := 0 to Records - 1 do
  begin
    ds.Append;
    id.AsInteger := i;
    name.AsString := 'name ' + IntToStr(i);
    amount.AsFloat := i * 0.5;
    ds.Post;
  end;
  ds.MergeChangeLog;
  ds.First;
  sum := 0;
  n := 20000000;
  t0 := Now;
  for i := 1 to n do sum := sum + id.AsInteger;
  WriteLn('AsInteger ', Elapsed(n):0:2);
  t0 := Now;
  f := 0;
  for i := 1 to n do f := f + amount.AsFloat;
  WriteLn('AsFloat ', Elapsed(n):0:2);
  n := 5000000;
  t0 := Now;
  for i := 1 to n do s := name.AsString;
  WriteLn('AsString ', Elapsed(n):0:2);
  t0 := Now;
  for i := 1 to n do if ds.FieldByName('extra11') = nil then Halt(1);
  WriteLn('FieldByName ', Elapsed(n):0:2);
  t0 := Now;
  for n := 1 to 200 do
  begin
    ds.First;
    while not ds.EOF do
    begin
      sum := sum + id.AsInteger;
      ds.Next;
    end;
  end;
  WriteLn('ScanNext ', Elapsed(200 * Int64(Records)):0:2);
  n := 1000000;
  t0 := Now;
  for i := 1 to n do
  begin
    ds.Edit;
    id.AsInteger := 7;
    ds.Cancel;
  end;
  WriteLn('EditAssignCancel ', Elapsed(n):0:2);
  if (sum = 42) and (f = 0) and (s = '') then WriteLn('');
  ds.Free;
end.
